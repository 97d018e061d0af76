// The MQTT service thread: the subscription list, the status, the publish path, the delivery of
// received messages and the handler table of API messages. Runs on "MqttSrv", which polls the
// service's network manager for ever; every request arrives as an API message, so nothing here
// takes a lock.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dexi/core/check.h"
#include "dexi/core/kernel.h"
#include "dexi/core/log.h"
#include "dexi/core/record.h"
#include "mqtt/mqtt_i.h"
#include "net_engine/net_memory_socket.h"
#include "net_lwip/net_lwip_socket.h"
#include "network/network.h"

namespace {

const char* scope_root(MqttScope scope) { return scope == MqttScopeSession ? "sessions" : "devices"; }

// Wire topic "<root>/<id>/<direction>/v1/<topic>".
DexiString* wire_topic(const Mqtt* mqtt, MqttScope scope, const char* direction, const char* topic) {
    const char* id = scope == MqttScopeDevice ? mqtt->device_serial
                     : mqtt->has_broker      ? mqtt->saved_state.session_id
                                             : mqtt->session_id;
    return dexi_string_alloc_printf("%s/%s/%s/%s/%s", scope_root(scope), id, direction, "v1", topic);
}

bool is_connected(const Mqtt* mqtt) { return mqtt->has_broker ? mqtt->conn != nullptr : mqtt->link != nullptr; }

void activate(Mqtt* mqtt, const MqttSubscription* subscription) {
    if (!is_connected(mqtt) || !mqtt_scope_is_usable(mqtt, subscription->scope)) return;
    DexiString* topic = wire_topic(mqtt, subscription->scope, "down", subscription->topic);
    DEXI_LOG_D(kMqttTag, "Subscribing to %s", dexi_string_get_cstr(topic));
    if (mqtt->has_broker) {
        mqtt_connection_subscribe(mqtt, dexi_string_get_cstr(topic), subscription->qos);
    } else {
        mqtt->link->subscribe(mqtt->link_context, dexi_string_get_cstr(topic), subscription->qos);
    }
    dexi_string_free(topic);
}

// The part of a wire topic after "<root>/<id>/down/v1/", or null when it has another shape.
const char* topic_below_prefix(const char* topic) {
    const char* cursor = topic;
    for (int segment = 0; segment < 2; ++segment) {
        const char* slash = std::strchr(cursor, '/');
        if (slash == nullptr || slash == cursor) return nullptr;
        cursor = slash + 1;
    }
    static constexpr char kDown[] = "down/v1/";
    if (std::strncmp(cursor, kDown, sizeof(kDown) - 1) != 0) return nullptr;
    cursor += sizeof(kDown) - 1;
    return *cursor != '\0' ? cursor : nullptr;
}

// ---- Handlers ----------------------------------------------------------------------------------

void handle_get_status(Mqtt* mqtt, MqttApiMessage* message) { *message->data.get_status.status = mqtt->status; }

void handle_unlink(Mqtt* mqtt, MqttApiMessage*) { mqtt_account_unlink(mqtt); }

void handle_request_pin(Mqtt* mqtt, MqttApiMessage* message) {
    *message->data.request_pin.result = mqtt_account_request_pin(mqtt);
}

void handle_get_session_info(Mqtt* mqtt, MqttApiMessage* message) {
    MqttSessionInfo* info = message->data.session_info.info;
    const MqttSavedState& state = mqtt->saved_state;
    if (info->session_id != nullptr) dexi_string_set_str(info->session_id, state.session_id);
    if (info->email != nullptr) dexi_string_set_str(info->email, state.email);
    if (info->user_id != nullptr) dexi_string_set_str(info->user_id, state.user_id);
    info->is_valid = mqtt_saved_state_is_valid(&state);
}

void handle_get_profile(Mqtt* mqtt, MqttApiMessage* message) {
    auto& request = message->data.get_profile;
    *request.profile = mqtt->settings.profile;
    if (mqtt->settings.profile == MqttProfileIdCustom && request.custom_url != nullptr) {
        dexi_string_set_str(request.custom_url, mqtt->settings.custom_url);
    }
}

void handle_set_profile(Mqtt* mqtt, MqttApiMessage* message) {
    auto& request = message->data.set_profile;
    MqttSettings settings = mqtt->settings;
    settings.profile = request.profile;
    if (request.profile == MqttProfileIdCustom && request.custom_url != nullptr) {
        if (std::strlen(request.custom_url) > kMqttCustomUrlLengthMax || !mqtt_custom_url_is_valid(request.custom_url)) {
            *request.result = false;
            return;
        }
        std::strcpy(settings.custom_url, request.custom_url);
    }
    if (!mqtt_settings_save(&settings)) {
        *request.result = false;
        return;
    }
    mqtt->settings = settings;
    *request.result = true;
    if (mqtt->conn != nullptr) {
        mqtt_connection_close(mqtt, true);
    } else if (mqtt->has_broker && mqtt->is_network_reported) {
        mqtt_connection_open(mqtt);  // waiting for a retry or for Wi-Fi: the new broker is tried at once
    }
}

void handle_publish(Mqtt* mqtt, MqttApiMessage* message) {
    auto& publish = message->data.publish;
    *publish.result = mqtt_publish_scoped(mqtt, MqttScopeSession, publish.qos, publish.topic, publish.data,
                                          publish.data_size, publish.props, publish.props_count);
}

void handle_subscribe(Mqtt* mqtt, MqttApiMessage* message) {
    auto& request = message->data.subscribe;
    *request.result = mqtt_subscription_add(mqtt, MqttScopeSession, request.qos, request.topic, request.callback,
                                            request.context);
}

void handle_unsubscribe(Mqtt* mqtt, MqttApiMessage* message) {
    MqttSubscription* subscription = message->data.unsubscribe.subscription;
    bool found = false;
    for (const MqttSubscription* item = mqtt->subscriptions; item != nullptr; item = item->next) {
        found = found || item == subscription;
    }
    dexi_check(found);
    if (subscription->prev != nullptr) subscription->prev->next = subscription->next;
    else mqtt->subscriptions = subscription->next;
    if (subscription->next != nullptr) subscription->next->prev = subscription->prev;
    free(subscription->topic);
    free(subscription);
    // No UNSUBSCRIBE: the new clean session subscribes only to what remains.
    mqtt_connection_close(mqtt, true);
}

void handle_wifi_state(Mqtt* mqtt, MqttApiMessage* message) {
    mqtt_connection_wifi_state(mqtt, message->data.wifi_state.is_up);
}

void handle_link_connected(Mqtt* mqtt, MqttApiMessage* message) {
    auto& connected = message->data.link_connected;
    mqtt->link = connected.link;
    mqtt->link_context = connected.context;
    const char* session_id = connected.session_id != nullptr ? connected.session_id : "";
    std::strncpy(mqtt->session_id, session_id, sizeof(mqtt->session_id) - 1);
    DEXI_LOG_I(kMqttTag, "MQTT Connected");
    mqtt_set_status(mqtt, mqtt->session_id[0] != '\0' ? MqttStatusConnectedLinked : MqttStatusConnectedNotLinked);
    mqtt_subscriptions_activate(mqtt);
}

void handle_link_closed(Mqtt* mqtt, MqttApiMessage*) {
    DEXI_LOG_W(kMqttTag, "MQTT Connection closed");
    mqtt->link = nullptr;
    mqtt->link_context = nullptr;
    mqtt_set_status(mqtt, MqttStatusNotConnected);
}

void handle_link_deliver(Mqtt* mqtt, MqttApiMessage* message) {
    auto& delivery = message->data.link_deliver;
    mqtt_deliver(mqtt, delivery.topic, std::strlen(delivery.topic), delivery.data, delivery.size, delivery.qos,
                 delivery.props, delivery.props_count);
}

using MqttApiHandler = void (*)(Mqtt* mqtt, MqttApiMessage* message);

constexpr MqttApiHandler kHandlers[MqttApiMessageTypeMax] = {
    handle_get_status,   handle_unlink,      handle_request_pin,    handle_get_session_info, handle_get_profile,
    handle_set_profile,  handle_publish,     handle_subscribe,      handle_unsubscribe,      handle_wifi_state,
    handle_link_connected, handle_link_closed, handle_link_deliver,
};

void handle(Mqtt* mqtt, MqttApiMessage* message) {
    dexi_check(message->type < MqttApiMessageTypeMax);
    kHandlers[message->type](mqtt, message);
    if (message->lock != nullptr) dexi_api_lock_unlock(message->lock);
}

void process_api_queue(Mqtt* mqtt) {
    MqttApiMessage message;
    while (dexi_message_queue_get(mqtt->api_queue, &message, 0) == DexiStatusOk) handle(mqtt, &message);
}

Mqtt* mqtt_alloc(bool has_broker) {
    auto* mqtt = static_cast<Mqtt*>(calloc(1, sizeof(Mqtt)));
    mqtt->event_pubsub = dexi_pubsub_alloc();
    mqtt->reconnect_delay_ms = kMqttReconnectDelayFirstMs;
    mqtt->status = MqttStatusNotConnected;
    mqtt->has_broker = has_broker;
    mqtt->api_queue = dexi_message_queue_alloc(kMqttApiQueueSize, sizeof(MqttApiMessage));
    if (has_broker) {
        mqtt_connection_start(mqtt);  // serial, settings, saved state
        mqtt_account_start(mqtt);
    }
    return mqtt;
}

// Until the IP stack runs (an image or test without it may never start it) the service answers
// from its queue alone: nothing can connect, so every call has its answer without the manager.
void serve_until_network(Mqtt* mqtt) {
    while (!dexi_record_exists(RECORD_NETWORK)) {
        MqttApiMessage message;
        if (dexi_message_queue_get(mqtt->api_queue, &message, kMqttPollMs) == DexiStatusOk) handle(mqtt, &message);
    }
}

[[noreturn]] void run(Mqtt* mqtt, const NetSocketTransport* transport) {
    if (mqtt->mgr == nullptr) mqtt->mgr = net_mgr_alloc(transport, nullptr);
    if (mqtt->has_broker) mqtt_network_watch_start(mqtt);
    for (;;) {
        process_api_queue(mqtt);
        const uint32_t wait = mqtt->has_broker ? mqtt_connection_run_deadlines(mqtt) : kMqttPollMs;
        net_mgr_poll(mqtt->mgr, wait);
    }
}

}  // namespace

// ---- Shared inside the service -------------------------------------------------------------------

bool mqtt_scope_is_usable(const Mqtt* mqtt, MqttScope scope) {
    if (scope == MqttScopeSession) return mqtt->status == MqttStatusConnectedLinked;
    return mqtt->status == MqttStatusConnectedNotLinked;
}

void mqtt_set_status(Mqtt* mqtt, MqttStatus status) {
    if (mqtt->status == status) return;
    mqtt->status = status;
    MqttEvent event{};
    event.type = MqttEventTypeStatusChanged;
    event.status_changed.status = status;
    dexi_pubsub_publish(mqtt->event_pubsub, &event);
}

MqttSubscription* mqtt_subscription_add(Mqtt* mqtt, MqttScope scope, MqttQos qos, const char* topic,
                                        MqttSubscriptionCallback callback, void* context) {
    auto* subscription = static_cast<MqttSubscription*>(calloc(1, sizeof(MqttSubscription)));
    subscription->topic = strdup(topic);
    subscription->scope = scope;
    subscription->qos = qos;
    subscription->callback = callback;
    subscription->callback_context = context;
    MqttSubscription** link = &mqtt->subscriptions;
    MqttSubscription* last = nullptr;
    while (*link != nullptr) {
        last = *link;
        link = &(*link)->next;
    }
    subscription->prev = last;
    *link = subscription;
    activate(mqtt, subscription);
    return subscription;
}

void mqtt_subscriptions_activate(Mqtt* mqtt) {
    for (const MqttSubscription* item = mqtt->subscriptions; item != nullptr; item = item->next) activate(mqtt, item);
}

void mqtt_deliver(Mqtt* mqtt, const char* wire, size_t wire_len, const void* data, size_t size, MqttQos qos,
                  const MqttProperty* props, size_t props_count) {
    char* topic_text = strndup(wire, wire_len);
    const char* topic = topic_below_prefix(topic_text);
    if (topic == nullptr) {
        DEXI_LOG_E(kMqttTag, "Malformed topic path");
        topic = topic_text;
    }
    const MqttMessage received{topic, data, size, qos, props, props_count};
    for (const MqttSubscription* item = mqtt->subscriptions; item != nullptr;) {
        const MqttSubscription* next = item->next;  // a callback may not unsubscribe, but stay safe
        if (std::strcmp(item->topic, topic) == 0) item->callback(&received, item->callback_context);
        item = next;
    }
    DEXI_LOG_T(kMqttTag, "MQTT MSG QOS%u %.*s :\r\n%.*s", static_cast<unsigned>(qos), static_cast<int>(wire_len), wire,
               static_cast<int>(size), static_cast<const char*>(data));
    free(topic_text);
}

bool mqtt_publish_scoped(Mqtt* mqtt, MqttScope scope, MqttQos qos, const char* topic, const void* data, size_t size,
                         const MqttProperty* props, size_t props_count) {
    if (!is_connected(mqtt) || !mqtt_scope_is_usable(mqtt, scope)) {
        DEXI_LOG_E(kMqttTag, "Unable to publish: scope: %d, status: %d", scope, mqtt->status);
        return false;
    }
    DexiString* wire = wire_topic(mqtt, scope, "up", topic);
    bool sent = false;
    if (mqtt->has_broker) {
        sent = mqtt_connection_publish(mqtt, dexi_string_get_cstr(wire), qos, data, size, props, props_count);
    } else {
        sent = mqtt->link->publish(mqtt->link_context, dexi_string_get_cstr(wire), qos, data, size, props, props_count);
    }
    dexi_string_free(wire);
    return sent;
}

int32_t mqtt_srv(void*) {
    Mqtt* mqtt = mqtt_alloc(true);
    dexi_record_create(RECORD_MQTT, mqtt);
    serve_until_network(mqtt);
    const NetSocketTransport stack = net_lwip_transport();
    const NetSocketTransport transport = mqtt_connection_transport(&stack);
    run(mqtt, &transport);
}

int32_t mqtt_srv_offline(void*) {
    Mqtt* mqtt = mqtt_alloc(false);
    // The offline network lives as long as the program: a test may boot the image again after the
    // device's heap (which held the only pointer to it) was wiped.
    static auto* networks = new std::vector<NetMemoryNetwork*>();
    NetMemoryNetwork* network = net_memory_network_alloc();
    networks->push_back(network);
    const NetSocketTransport transport = net_memory_network_transport(network);
    mqtt->mgr = net_mgr_alloc(&transport, nullptr);
    dexi_record_create(RECORD_MQTT, mqtt);
    run(mqtt, &transport);
}
