// The broker connection of the MQTT service: opening it for the chosen profile, logging in, the
// packets that come back, the back-off between attempts (2 s doubling to 60 s), the 10-minute
// ping, and the deadlines that end a connection whose broker stopped answering (30 s for the
// CONNACK and for each PINGRESP). Runs on the service thread; the deadlines are the service's own,
// run before each poll of its manager, which waits no longer than the next of them.
//
// The connection runs while Wi-Fi is up. A broker on the USB network (an address the USB link's
// DHCP server hands out: the computer on the cable, as the Local profile names it) is reached
// over the cable whether or not Wi-Fi is up, and a Wi-Fi loss leaves that connection alone.
//
// TLS profiles run their connection through a TLS transport made for that connection (server
// name, ALPN "mqtt", the CA bundle, the key store's identity, or for the custom profile the
// identity files of its asset folder); the manager's transport switches to
// it for the connection's life and back to the IP stack's afterwards.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "dexi/core/kernel.h"
#include "dexi/core/log.h"
#include "dexi/core/record.h"
#include "dexi_hal/version.h"
#include "mqtt/mqtt_i.h"
#include "net_lwip/net_lwip_datagram.h"
#include "net_tls/net_tls.h"
#include "storage/storage.h"
#include "usb_network/usb_network.h"

namespace {

constexpr const char* kCaBundlePath = "/ext/apps_assets/ca/cacert.pem";
// The cloud broker of the Development and Production profiles, under the reserved ".test" domain
// until the real one is chosen: a device nobody configured never reaches a real server.
constexpr const char* kCloudBrokerUrl = "mqtts://mqtt.orvex.test:8883";
constexpr const char* kLocalBrokerUrl = "mqtt://10.0.4.21:1883";
constexpr size_t kHostSize = 254;

struct BrokerUrl {
    bool use_tls;
    char host[kHostSize];
    uint16_t port;
};

const char* profile_url(const Mqtt* mqtt) {
    switch (mqtt->settings.profile) {
        case MqttProfileIdLocal:
            return kLocalBrokerUrl;
        case MqttProfileIdCustom:
            return mqtt->settings.custom_url;
        default:
            return kCloudBrokerUrl;
    }
}

// "mqtt://HOST[:PORT]" or "mqtts://HOST[:PORT]"; ports default to 1883 and 8883.
bool parse_url(const char* url, BrokerUrl* out) {
    *out = BrokerUrl{};
    const char* rest = nullptr;
    if (std::strncmp(url, "mqtts://", 8) == 0) {
        out->use_tls = true;
        rest = url + 8;
    } else if (std::strncmp(url, "mqtt://", 7) == 0) {
        rest = url + 7;
    } else {
        return false;
    }
    out->port = out->use_tls ? 8883 : 1883;
    const char* colon = std::strchr(rest, ':');
    const char* slash = std::strchr(rest, '/');
    const size_t host_len = colon != nullptr ? size_t(colon - rest) : slash != nullptr ? size_t(slash - rest) : std::strlen(rest);
    if (host_len == 0 || host_len >= kHostSize) return false;
    std::memcpy(out->host, rest, host_len);
    if (colon != nullptr) {
        char* end = nullptr;
        const unsigned long port = std::strtoul(colon + 1, &end, 10);
        if (end == colon + 1 || port == 0 || port > 65535 || (*end != '\0' && *end != '/')) return false;
        out->port = uint16_t(port);
    }
    return true;
}

// ---- The manager's transport: the IP stack's, or a connection's TLS transport over it ----------

struct SwitchedTransport {
    NetSocketTransport base;
    const NetSocketTransport* current;
};

SwitchedTransport switched{};

const NetSocketTransport& now() { return *switched.current; }

int op_listen(void*, const NetAddr* addr, int backlog) { return now().ops->listen(now().ctx, addr, backlog); }
int op_accept(void*, int fd, NetAddr* peer) { return now().ops->accept(now().ctx, fd, peer); }
int op_connect(void*, const NetAddr* addr) { return now().ops->connect(now().ctx, addr); }
int op_connect_result(void*, int fd) { return now().ops->connect_result(now().ctx, fd); }
long op_recv(void*, int fd, void* buffer, size_t size) { return now().ops->recv(now().ctx, fd, buffer, size); }
long op_send(void*, int fd, const void* data, size_t size) { return now().ops->send(now().ctx, fd, data, size); }
void op_close(void*, int fd) { now().ops->close(now().ctx, fd); }
int op_poll(void*, NetPollItem* items, size_t count, uint32_t timeout_ms) {
    return now().ops->poll(now().ctx, items, count, timeout_ms);
}
int op_waker_open(void*) { return now().ops->waker_open(now().ctx); }
bool op_waker_send(void*, int fd, const void* data, size_t size) {
    return switched.base.ops->waker_send(switched.base.ctx, fd, data, size);  // from any thread
}

constexpr NetSocketOps kSwitchedOps = {op_listen, op_accept, op_connect, op_connect_result, op_recv,
                                       op_send,   op_close,  op_poll,    op_waker_open,     op_waker_send};

// The custom profile's own identity, from the service's asset folder; every other profile
// presents the key store's.
constexpr NetTlsFileIdentity kCustomIdentity{"/assets/device.crt", "/assets/signing-ca.crt", "/assets/device.key"};

// The one place TLS is set up: the transport of one connection to `host`.
NetSocketTransport* tls_transport_for(const Mqtt* mqtt, const char* host) {
    const bool custom = mqtt->settings.profile == MqttProfileIdCustom;
    const NetTlsConfig config{host, "mqtt", kCaBundlePath, true, custom ? &kCustomIdentity : nullptr};
    return net_tls_transport_alloc(&switched.base, &config);
}

void release_tls_transport(Mqtt* mqtt) {
    if (mqtt->tls_transport == nullptr || mqtt->conn != nullptr) return;
    switched.current = &switched.base;
    net_tls_transport_free(mqtt->tls_transport);
    mqtt->tls_transport = nullptr;
}

// ---- Deadlines -------------------------------------------------------------------------------------

void arm(MqttDeadline* deadline, uint32_t in_ms) { *deadline = {true, dexi_get_tick() + in_ms}; }
bool is_due(const MqttDeadline& deadline, uint32_t tick) {
    return deadline.armed && static_cast<int32_t>(tick - deadline.due) >= 0;
}

void start_reconnect_timer(Mqtt* mqtt) {
    arm(&mqtt->reconnect, mqtt->reconnect_delay_ms);
    DEXI_LOG_D(kMqttTag, "Reconnecting in %" PRIu32 " ms", mqtt->reconnect_delay_ms);
    mqtt->reconnect_delay_ms = mqtt->reconnect_delay_ms * 2 > kMqttReconnectDelayMaxMs ? kMqttReconnectDelayMaxMs
                                                                                        : mqtt->reconnect_delay_ms * 2;
}

bool is_usb_computer(const NetAddr& addr) {
    if (!dexi_record_exists(RECORD_USB_NETWORK)) return false;
    auto* usb = static_cast<UsbNetwork*>(dexi_record_open(RECORD_USB_NETWORK));
    const bool on_usb = usb_network_is_dhcp_addr(usb, addr.ip);
    dexi_record_close(RECORD_USB_NETWORK);
    return on_usb;
}

bool network_is_up(const Mqtt* mqtt) { return mqtt->is_wifi_up || mqtt->is_broker_on_usb; }

// ---- Connection events ---------------------------------------------------------------------------

// The CA bundle must be readable for every profile (the TLS transport reads it again for its own
// verification, and frees it after the handshake).
bool ca_bundle_is_readable() {
    auto* storage = static_cast<Storage*>(dexi_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    bool ok = storage_file_open(file, kCaBundlePath, FSAM_READ, FSOM_OPEN_EXISTING);
    if (!ok) {
        DEXI_LOG_E(kMqttTag, "CA bundle file error: %s", storage_file_get_error_desc(file));
    } else {
        const uint64_t size = storage_file_size(file);
        auto* bytes = static_cast<uint8_t*>(malloc(size_t(size) + 1));
        ok = storage_file_read(file, bytes, size_t(size)) == size;
        free(bytes);
        if (!ok) DEXI_LOG_E(kMqttTag, "CA bundle file read error");
    }
    storage_file_free(file);
    dexi_record_close(RECORD_STORAGE);
    return ok;
}

void send_connect(Mqtt* mqtt, NetConn* c) {
    char user[64];
    snprintf(user, sizeof user, "KuvoBar device %s", mqtt->device_serial);
    // The token is sent only when there is one, and only inside TLS: over a plain connection the
    // device logs in without it.
    const bool linked = mqtt_saved_state_is_valid(&mqtt->saved_state);
    const bool with_token = linked && mqtt->tls_transport != nullptr;
    if (linked && !with_token) DEXI_LOG_W(kMqttTag, "Logging in without the token: the connection is not encrypted");
    const NetMqttConnectOptions options{mqtt->saved_state.client_id, user, with_token ? mqtt->saved_state.token : nullptr,
                                        0, true};
    net_mqtt_send_connect(c, &mqtt->session, &options);
}

void on_connack(Mqtt* mqtt, const NetMqttPacket* packet) {
    if (packet->reason_code != 0) {
        DEXI_LOG_E(kMqttTag, "MQTT Connect error, code 0x%02X", packet->reason_code);
        return;
    }
    DEXI_LOG_I(kMqttTag, "MQTT Connected");
    mqtt->is_connack_received = true;
    mqtt->answer.armed = false;
    mqtt_set_status(mqtt, mqtt_saved_state_is_valid(&mqtt->saved_state) ? MqttStatusConnectedLinked
                                                                         : MqttStatusConnectedNotLinked);
    mqtt->reconnect_delay_ms = kMqttReconnectDelayFirstMs;
    mqtt_subscriptions_activate(mqtt);
    arm(&mqtt->ping, kMqttPingPeriodMs);
}

// The kept properties as the service's own: integers as values, bytes as terminated copies with
// their length (Correlation Data is binary and may hold NUL bytes; freed by the caller).
size_t convert_properties(const NetMqttPacket* packet, MqttProperty* out, char** texts) {
    size_t count = 0;
    for (size_t i = 0; i < packet->props_count; i++) {
        const NetMqttProperty& property = packet->props[i];
        MqttProperty& converted = out[count];
        texts[count] = nullptr;
        if (property.id == NetMqttPropertyMessageExpiry) {
            converted.type = MqttPropertyTypeExpiryInterval;
            converted.value.integer = property.integer > INT32_MAX ? INT32_MAX : int32_t(property.integer);
        } else {
            converted.type = property.id == NetMqttPropertyResponseTopic ? MqttPropertyTypeResponseTopic
                                                                          : MqttPropertyTypeCorrelationData;
            texts[count] = static_cast<char*>(malloc(property.bytes.len + 1));
            memcpy(texts[count], property.bytes.ptr, property.bytes.len);
            texts[count][property.bytes.len] = '\0';
            converted.value.string = texts[count];
            converted.size = property.bytes.len;
        }
        count++;
    }
    return count;
}

void on_publish(Mqtt* mqtt, const NetMqttPacket* packet) {
    if (packet->is_duplicate) return;  // a QoS 2 message the broker sent again before releasing it
    MqttProperty props[kNetMqttMessagePropertiesMax] = {};
    char* texts[kNetMqttMessagePropertiesMax] = {};
    const size_t count = convert_properties(packet, props, texts);
    mqtt_deliver(mqtt, packet->topic.ptr, packet->topic.len, packet->payload.ptr, packet->payload.len,
                 MqttQos(packet->qos), props, count);
    for (size_t i = 0; i < count; i++) free(texts[i]);
}

void on_packet(NetConn* c, const NetMqttPacket* packet, void* arg) {
    auto* mqtt = static_cast<Mqtt*>(arg);
    switch (packet->type) {
        case NetMqttPacketConnack:
            on_connack(mqtt, packet);
            break;
        case NetMqttPacketSuback:
            if (packet->reason_code > 2) {
                DEXI_LOG_E(kMqttTag, "Subscribe error 0x%02X", packet->reason_code);
                mqtt_connection_close(mqtt, false);
            }
            break;
        case NetMqttPacketPingresp:
            DEXI_LOG_D(kMqttTag, "<- PONG");
            mqtt->answer.armed = false;
            break;
        case NetMqttPacketPingreq:
            DEXI_LOG_D(kMqttTag, "PING request received");  // answered by the protocol layer
            break;
        case NetMqttPacketPublish:
            on_publish(mqtt, packet);
            break;
        default:
            DEXI_LOG_T(kMqttTag, "MQTT CMD: %u", unsigned(packet->type));
            break;
    }
    (void)c;
}

void on_closed(Mqtt* mqtt) {
    DEXI_LOG_W(kMqttTag, "MQTT Connection closed");
    mqtt_set_status(mqtt, MqttStatusNotConnected);
    mqtt->ping.armed = false;
    mqtt->answer.armed = false;
    mqtt->conn = nullptr;
    if (!network_is_up(mqtt)) return;
    if (mqtt->should_reconnect_now) {
        arm(&mqtt->reconnect, 0);  // opened before the next poll, once the engine let go of the socket
    } else {
        start_reconnect_timer(mqtt);
    }
}

void handle_event(NetConn* c, NetEvent event, void* data) {
    auto* mqtt = static_cast<Mqtt*>(c->fn_data);
    switch (event) {
        case NetEventConnect:
            if (mqtt->tls_transport != nullptr) DEXI_LOG_D(kMqttTag, "TLS handshake done");
            send_connect(mqtt, c);
            break;
        case NetEventRead: {
            const char* reason = nullptr;
            if (!net_mqtt_process(c, &mqtt->session, on_packet, mqtt, &reason)) {
                DEXI_LOG_E(kMqttTag, "MQTT stream error: %s", reason);
                c->is_closing = true;
            }
            break;
        }
        case NetEventError:
            DEXI_LOG_D(kMqttTag, "MQTT connection error: %s", static_cast<const char*>(data));
            break;
        case NetEventClose:
            if (mqtt->conn == c) on_closed(mqtt);
            break;
        default:
            break;
    }
}

// A failure before a connection existed: the status says so and the back-off applies (the close
// event that would start it never comes).
void fail_open(Mqtt* mqtt) {
    mqtt_set_status(mqtt, MqttStatusError);
    if (network_is_up(mqtt)) start_reconnect_timer(mqtt);
}

bool resolve(const char* host, NetAddr* addr) {
    const NetDatagramTransport resolver = net_lwip_datagram_transport();
    return resolver.ops->resolve(resolver.ctx, host, addr);
}

}  // namespace

NetSocketTransport mqtt_connection_transport(const NetSocketTransport* inner) {
    switched.base = *inner;
    switched.current = &switched.base;
    return NetSocketTransport{&kSwitchedOps, &switched};
}

void mqtt_connection_start(Mqtt* mqtt) {
    const uint8_t* uid = dexi_hal_version_uid();
    for (size_t i = 0; i < kDexiHalVersionUidSize; i++) {
        snprintf(mqtt->device_serial + 2 * i, 3, "%02x", uid != nullptr ? uid[i] : 0);
    }
    DEXI_LOG_I(kMqttTag, "Device serial %s", mqtt->device_serial);
    mqtt_settings_load(&mqtt->settings);
    mqtt_saved_state_load(&mqtt->saved_state);
    if (!mqtt_saved_state_is_valid(&mqtt->saved_state)) {
        DEXI_LOG_W(kMqttTag, "Saved state invalid, resetting");
        mqtt_saved_state_reset(&mqtt->saved_state);
    }
}

void mqtt_connection_open(Mqtt* mqtt) {
    if (mqtt->conn != nullptr) return;
    mqtt->reconnect.armed = false;
    mqtt->should_reconnect_now = false;
    release_tls_transport(mqtt);
    const char* url = profile_url(mqtt);
    DEXI_LOG_D(kMqttTag, "Connecting to %s ...", url);
    BrokerUrl broker;
    NetAddr addr{};
    if (!parse_url(url, &broker)) {
        DEXI_LOG_E(kMqttTag, "Broker URL not usable: %s", url);
        return fail_open(mqtt);
    }
    // Without Wi-Fi only an address can be a broker on the USB cable (which has no name server).
    char literal[kHostSize + 16];
    snprintf(literal, sizeof literal, "tcp://%s:1", broker.host);
    const bool is_address = net_addr_parse(literal, &addr);
    if (!mqtt->is_wifi_up && !is_address) {
        DEXI_LOG_D(kMqttTag, "Waiting for Wi-Fi");
        return;
    }
    if (!resolve(broker.host, &addr)) {
        DEXI_LOG_E(kMqttTag, "Cannot resolve %s", broker.host);
        return fail_open(mqtt);
    }
    mqtt->is_broker_on_usb = is_usb_computer(addr);
    if (!network_is_up(mqtt)) {
        DEXI_LOG_D(kMqttTag, "Waiting for Wi-Fi");
        return;
    }
    if (!ca_bundle_is_readable()) return fail_open(mqtt);
    if (broker.use_tls) {
        mqtt->tls_transport = tls_transport_for(mqtt, broker.host);
        switched.current = mqtt->tls_transport;
    }
    char target[32];
    snprintf(target, sizeof target, "tcp://%u.%u.%u.%u:%u", addr.ip[0], addr.ip[1], addr.ip[2], addr.ip[3],
             unsigned(broker.port));
    mqtt->session = NetMqttSession{};
    mqtt->is_connack_received = false;
    mqtt->conn = net_connect(mqtt->mgr, target, handle_event, mqtt);
    if (mqtt->conn == nullptr) {
        DEXI_LOG_E(kMqttTag, "Cannot create the connection to %s", url);
        release_tls_transport(mqtt);
        return fail_open(mqtt);
    }
    arm(&mqtt->answer, kMqttAnswerTimeoutMs);
}

void mqtt_connection_close(Mqtt* mqtt, bool reconnect_now) {
    if (mqtt->conn == nullptr || mqtt->conn->is_closing || mqtt->conn->is_draining) {
        if (mqtt->conn != nullptr) mqtt->should_reconnect_now = mqtt->should_reconnect_now || reconnect_now;
        return;
    }
    mqtt->should_reconnect_now = reconnect_now;
    if (mqtt->is_connack_received) {
        net_mqtt_send_disconnect(mqtt->conn);
        mqtt->conn->is_draining = true;
    } else {
        mqtt->conn->is_closing = true;
    }
}

void mqtt_connection_wifi_state(Mqtt* mqtt, bool is_up) {
    const bool was_up = mqtt->is_wifi_up;
    const bool is_first = !mqtt->is_network_reported;
    mqtt->is_wifi_up = is_up;
    mqtt->is_network_reported = true;
    if (!is_up) {
        if (is_first) mqtt_connection_open(mqtt);  // a broker on the USB cable needs no Wi-Fi
        if (mqtt->is_broker_on_usb) return;
        // A connection over a network that is gone only seems alive: close it now.
        if (was_up) DEXI_LOG_W(kMqttTag, "Wi-Fi lost: closing the connection");
        mqtt->reconnect.armed = false;
        mqtt_connection_close(mqtt, false);
        return;
    }
    if (!was_up && mqtt->conn == nullptr) mqtt_connection_open(mqtt);
}

bool mqtt_connection_publish(Mqtt* mqtt, const char* wire_topic, MqttQos qos, const void* data, size_t size,
                             const MqttProperty* props, size_t props_count) {
    if (mqtt->conn == nullptr || !mqtt->is_connack_received) return false;
    NetMqttProperty converted[kNetMqttMessagePropertiesMax];
    size_t count = 0;
    for (size_t i = 0; i < props_count && count < kNetMqttMessagePropertiesMax; i++) {
        NetMqttProperty& out = converted[count++];
        out = NetMqttProperty{};
        switch (props[i].type) {
            case MqttPropertyTypeExpiryInterval:
                out.id = NetMqttPropertyMessageExpiry;
                out.integer = props[i].value.integer < 0 ? 0 : uint32_t(props[i].value.integer);
                break;
            case MqttPropertyTypeResponseTopic:
            case MqttPropertyTypeCorrelationData:
                out.id = props[i].type == MqttPropertyTypeResponseTopic ? NetMqttPropertyResponseTopic
                                                                        : NetMqttPropertyCorrelationData;
                if (props[i].value.string == nullptr) {
                    out.bytes = net_str("");
                } else {
                    const size_t length = props[i].size > 0 ? props[i].size : strlen(props[i].value.string);
                    out.bytes = NetStr{props[i].value.string, length};
                }
                break;
        }
    }
    const bool sent = net_mqtt_send_publish(mqtt->conn, &mqtt->session, wire_topic, qos, data, size, converted, count);
    if (!sent) DEXI_LOG_E(kMqttTag, "Unable to publish on %s: %zu bytes", wire_topic, size);
    return sent;
}

void mqtt_connection_subscribe(Mqtt* mqtt, const char* wire_topic, MqttQos qos) {
    if (mqtt->conn == nullptr) return;
    net_mqtt_send_subscribe(mqtt->conn, &mqtt->session, wire_topic, qos, nullptr);
}

uint32_t mqtt_connection_run_deadlines(Mqtt* mqtt) {
    release_tls_transport(mqtt);
    const uint32_t tick = dexi_get_tick();
    if (is_due(mqtt->answer, tick) && mqtt->conn != nullptr) {
        DEXI_LOG_W(kMqttTag, "MQTT broker did not answer within %" PRIu32 " s", kMqttAnswerTimeoutMs / 1000);
        mqtt->answer.armed = false;
        mqtt->conn->is_closing = true;  // no DISCONNECT to a broker that stopped listening
        mqtt->should_reconnect_now = false;
    }
    if (is_due(mqtt->ping, tick) && mqtt->conn != nullptr) {
        DEXI_LOG_D(kMqttTag, "-> PING");
        net_mqtt_send_ping(mqtt->conn);
        arm(&mqtt->ping, kMqttPingPeriodMs);
        if (!mqtt->answer.armed) arm(&mqtt->answer, kMqttAnswerTimeoutMs);
    }
    if (is_due(mqtt->reconnect, tick)) {
        mqtt->reconnect.armed = false;
        if (network_is_up(mqtt)) mqtt_connection_open(mqtt);
    }
    uint32_t wait = kMqttPollMs;
    for (const MqttDeadline* deadline : {&mqtt->answer, &mqtt->ping, &mqtt->reconnect}) {
        if (!deadline->armed) continue;
        const int32_t left = static_cast<int32_t>(deadline->due - dexi_get_tick());
        if (left <= 0) return 0;
        if (uint32_t(left) < wait) wait = uint32_t(left);
    }
    return wait;
}
