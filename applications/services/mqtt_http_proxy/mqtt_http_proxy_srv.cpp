// The proxy thread. The MQTT thread only copies a request and hands its pointer over by a wake-up;
// everything else (the check, the loopback connection, its time limit and the answer) happens
// here, so a request record has one owner at a time.
#include "mqtt_http_proxy/mqtt_http_proxy.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "dexi/core/check.h"
#include "dexi/core/kernel.h"
#include "dexi/core/log.h"
#include "dexi/core/record.h"
#include "mqtt/mqtt.h"
#include "mqtt_http_proxy/mqtt_http_proxy_check.h"
#include "net_engine/net_engine.h"
#include "net_lwip/net_lwip_socket.h"
#include "network/network.h"
#include "web_srv/http_repeater_peers.h"

namespace {

constexpr size_t kResponseTopicMax = 256;
constexpr size_t kCorrelationDataMax = 256;

struct MqttHttpProxyRequest {
    Mqtt* mqtt;
    char response_topic[kResponseTopicMax];  // empty when absent
    uint8_t correlation_data[kCorrelationDataMax];
    size_t correlation_size;  // 0 when absent
    uint8_t* data;
    size_t data_size;
    uint32_t start_tick;
};

struct MqttHttpProxySrv {
    Mqtt* mqtt;
    NetMgr* mgr;
    unsigned long api_connection_id;
    size_t in_flight;  // requests with a loopback connection
};

std::atomic<size_t> g_requests_alive{0};

bool response_required(const MqttHttpProxyRequest* request) {
    return request->response_topic[0] != '\0' && request->correlation_size > 0;
}

void publish_answer(const MqttHttpProxyRequest* request, const void* data, size_t size) {
    MqttProperty correlation{};
    correlation.type = MqttPropertyTypeCorrelationData;
    correlation.value.string = reinterpret_cast<const char*>(request->correlation_data);
    correlation.size = request->correlation_size;
    mqtt_publish_ex(request->mqtt, MqttQosAtLeastOnce, request->response_topic, data, size, &correlation, 1);
}

void mqtt_http_proxy_respond_error(const MqttHttpProxyRequest* request) {
    publish_answer(request, kMqttHttpProxyUnprocessable, sizeof(kMqttHttpProxyUnprocessable) - 1);
}

void request_free(MqttHttpProxyRequest* request) {
    free(request->data);
    free(request);
    g_requests_alive--;
}

// ---- MQTT thread ---------------------------------------------------------------------------------

void mqtt_http_proxy_message_callback(const MqttMessage* message, void* context) {
    auto* proxy = static_cast<MqttHttpProxySrv*>(context);
    auto* request = static_cast<MqttHttpProxyRequest*>(calloc(1, sizeof(MqttHttpProxyRequest)));
    if (request == nullptr) {
        DEXI_LOG_E(kMqttHttpProxyTag, "No memory for a request: dropped");
        return;
    }
    g_requests_alive++;
    request->mqtt = proxy->mqtt;
    request->start_tick = dexi_get_tick();
    size_t size = 0;
    const void* data = mqtt_message_get_data(message, &size);
    if (size > 0) {
        request->data = static_cast<uint8_t*>(malloc(size));
        if (request->data == nullptr) {
            DEXI_LOG_E(kMqttHttpProxyTag, "No memory for a request of %u bytes: dropped", unsigned(size));
            request_free(request);
            return;
        }
        memcpy(request->data, data, size);
        request->data_size = size;
    }
    DexiString* topic = dexi_string_alloc();
    if (mqtt_message_get_string_property(message, MqttPropertyTypeResponseTopic, topic)) {
        if (dexi_string_size(topic) < kResponseTopicMax) {
            memcpy(request->response_topic, dexi_string_get_cstr(topic), dexi_string_size(topic) + 1);
        } else {
            DEXI_LOG_W(kMqttHttpProxyTag, "Response topic of %u bytes ignored", unsigned(dexi_string_size(topic)));
        }
    }
    dexi_string_free(topic);
    const void* property = nullptr;
    size_t property_size = 0;
    if (mqtt_message_get_binary_property(message, MqttPropertyTypeCorrelationData, &property, &property_size)) {
        if (property_size <= kCorrelationDataMax) {
            memcpy(request->correlation_data, property, property_size);
            request->correlation_size = property_size;
        } else {
            DEXI_LOG_W(kMqttHttpProxyTag, "Correlation data of %u bytes ignored", unsigned(property_size));
        }
    }
    if (!net_wakeup(proxy->mgr, proxy->api_connection_id, &request, sizeof(request))) {
        DEXI_LOG_E(kMqttHttpProxyTag, "Proxy busy: request dropped");
        if (response_required(request)) publish_answer(request, kMqttHttpProxyBusy, sizeof(kMqttHttpProxyBusy) - 1);
        request_free(request);
    }
}

// ---- Proxy thread --------------------------------------------------------------------------------

struct ConnectionContext {
    MqttHttpProxySrv* proxy;
    MqttHttpProxyRequest* request;
    bool answered;
};

void answer_busy(ConnectionContext* context, const char* why) {
    DEXI_LOG_E(kMqttHttpProxyTag, "%s", why);
    if (!context->answered && response_required(context->request)) {
        publish_answer(context->request, kMqttHttpProxyBusy, sizeof(kMqttHttpProxyBusy) - 1);
    }
    context->answered = true;
}

void mqtt_api_http_handler(NetConn* c, NetEvent event, void* event_data) {
    auto* context = static_cast<ConnectionContext*>(c->fn_data);
    MqttHttpProxyRequest* request = context->request;
    switch (event) {
        case NetEventConnect:
            net_send(c, request->data, request->data_size);
            break;
        case NetEventPoll:
            if (!c->is_closing && dexi_get_tick() - request->start_tick >= kMqttHttpProxyTimeoutMs) {
                DEXI_LOG_E(kMqttHttpProxyTag, "HTTP timeout");
                context->answered = true;  // nothing is published for a request that timed out
                c->is_closing = true;
            }
            break;
        case NetEventHttpHeaders: {
            auto* hm = static_cast<NetHttpMessage*>(event_data);
            const NetStr* length = net_http_get_header(hm, "Content-Length");
            if (length != nullptr && strtoul(std::string(length->ptr, length->len).c_str(), nullptr, 10) +
                                             hm->head.len > kMqttHttpProxyAnswerMax) {
                answer_busy(context, "HTTP answer too large for the broker");
                c->is_closing = true;
            }
            break;
        }
        case NetEventRead:
            if (c->recv.len > kMqttHttpProxyAnswerMax) {
                answer_busy(context, "HTTP answer too large for the broker");
                c->is_closing = true;
            }
            break;
        case NetEventHttpMessage: {
            auto* hm = static_cast<NetHttpMessage*>(event_data);
            DEXI_LOG_T(kMqttHttpProxyTag, "HTTP resp: %.*s", int(hm->body.len), hm->body.ptr);
            if (!context->answered && response_required(request)) {
                if (hm->message.len >= hm->head.len + hm->body.len) {
                    publish_answer(request, hm->message.ptr, hm->message.len);
                } else {
                    // A chunked answer: the head as sent, then the body the engine joined.
                    std::string whole(hm->head.ptr, hm->head.len);
                    whole.append(hm->body.ptr, hm->body.len);
                    publish_answer(request, whole.data(), whole.size());
                }
            }
            context->answered = true;
            c->is_closing = true;
            break;
        }
        case NetEventError:
            DEXI_LOG_E(kMqttHttpProxyTag, "HTTP connection failed: %s", static_cast<const char*>(event_data));
            break;
        case NetEventClose:
            DEXI_LOG_T(kMqttHttpProxyTag, "HTTP connection closed");
            http_repeater_peer_remove(c);
            context->proxy->in_flight--;
            request_free(request);
            free(context);
            break;
        default:
            break;
    }
}

void mqtt_http_proxy_process_request(MqttHttpProxySrv* proxy, MqttHttpProxyRequest* request) {
    const MqttHttpProxyVerdict verdict = mqtt_http_proxy_check(request->data, request->data_size);
    if (verdict != MqttHttpProxyValid) {
        DEXI_LOG_E(kMqttHttpProxyTag, "Bad request");
        DEXI_LOG_D(kMqttHttpProxyTag, "Refused: %s", mqtt_http_proxy_verdict_text(verdict));
        if (response_required(request)) mqtt_http_proxy_respond_error(request);
        request_free(request);
        return;
    }
    if (proxy->in_flight >= kMqttHttpProxyInFlightMax) {
        DEXI_LOG_E(kMqttHttpProxyTag, "Too many requests in flight (%u): refused", unsigned(proxy->in_flight));
        if (response_required(request)) publish_answer(request, kMqttHttpProxyBusy, sizeof(kMqttHttpProxyBusy) - 1);
        request_free(request);
        return;
    }
    auto* context = static_cast<ConnectionContext*>(calloc(1, sizeof(ConnectionContext)));
    context->proxy = proxy;
    context->request = request;
    NetConn* c = context != nullptr ? net_http_connect(proxy->mgr, "tcp://127.0.0.1:80", mqtt_api_http_handler, context)
                                    : nullptr;
    if (c == nullptr) {
        DEXI_LOG_E(kMqttHttpProxyTag, "Failed to process request");
        if (response_required(request)) mqtt_http_proxy_respond_error(request);
        request_free(request);
        free(context);
        return;
    }
    proxy->in_flight++;
    if (!http_repeater_peer_add_as(c, HttpRepeaterCloudProxy)) {
        DEXI_LOG_W(kMqttHttpProxyTag, "Connection not registered: the server applies the access rule");
    }
}

void wakeup_handler(NetConn* c, NetEvent event, void* event_data) {
    auto* proxy = static_cast<MqttHttpProxySrv*>(c->fn_data);
    if (event == NetEventAccept) {
        c->is_closing = true;  // the wake-up listener takes no clients
    } else if (event == NetEventWakeup) {
        auto* bytes = static_cast<NetStr*>(event_data);
        MqttHttpProxyRequest* request = nullptr;
        dexi_check(bytes->len == sizeof(request));
        memcpy(&request, bytes->ptr, sizeof(request));
        mqtt_http_proxy_process_request(proxy, request);
    }
}

MqttHttpProxySrv* mqtt_http_proxy_alloc() {
    auto* proxy = static_cast<MqttHttpProxySrv*>(calloc(1, sizeof(MqttHttpProxySrv)));
    proxy->mqtt = static_cast<Mqtt*>(dexi_record_open(RECORD_MQTT));
    network_init_current_thread();
    NetSocketTransport transport = net_lwip_transport();
    proxy->mgr = net_mgr_alloc(&transport, nullptr);
    // A listener on a loopback port of its own receives the wake-ups; nobody is meant to call it.
    NetConn* wakeups = net_listen(proxy->mgr, "tcp://127.0.0.1:0", wakeup_handler, proxy);
    dexi_check(wakeups != nullptr);
    proxy->api_connection_id = wakeups->id;
    mqtt_subscribe(proxy->mqtt, MqttQosExactlyOnce, kMqttHttpProxyTopic, mqtt_http_proxy_message_callback, proxy);
    return proxy;
}

}  // namespace

size_t mqtt_http_proxy_requests_alive(void) { return g_requests_alive.load(); }

int32_t mqtt_http_proxy_srv(void*) {
    MqttHttpProxySrv* proxy = mqtt_http_proxy_alloc();
    for (;;) net_mgr_poll(proxy->mgr, kMqttHttpProxyPollMs);
}
