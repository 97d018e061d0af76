// The MQTT service thread: the subscription list, the status, the publish path and the delivery
// of received messages. Runs on "MqttSrv"; every request arrives as an API message, so nothing
// here takes a lock.
#include <cstdlib>
#include <cstring>

#include "dexi/core/check.h"
#include "dexi/core/log.h"
#include "dexi/core/record.h"
#include "mqtt/mqtt_i.h"

namespace {

bool scope_is_usable(const Mqtt* mqtt, MqttScope scope) {
    if (scope == MqttScopeSession) return mqtt->status == MqttStatusConnectedLinked;
    return mqtt->status == MqttStatusConnectedNotLinked;
}

// Session-scope wire topic: sessions/<session id>/<direction>/v1/<topic>.
DexiString* wire_topic(const Mqtt* mqtt, const char* direction, const char* topic) {
    return dexi_string_alloc_printf("%s/%s/%s/%s/%s", "sessions", mqtt->session_id, direction, "v1",
                                    topic);
}

void set_status(Mqtt* mqtt, MqttStatus status) {
    if (mqtt->status == status) return;
    mqtt->status = status;
    MqttEvent event{};
    event.type = MqttEventTypeStatusChanged;
    event.status_changed.status = status;
    dexi_pubsub_publish(mqtt->event_pubsub, &event);
}

void activate(Mqtt* mqtt, const MqttSubscription* subscription) {
    if (mqtt->link == nullptr || !scope_is_usable(mqtt, subscription->scope)) return;
    DexiString* topic = wire_topic(mqtt, "down", subscription->topic);
    DEXI_LOG_D(kMqttTag, "Subscribing to %s", dexi_string_get_cstr(topic));
    mqtt->link->subscribe(mqtt->link_context, dexi_string_get_cstr(topic), subscription->qos);
    dexi_string_free(topic);
}

// The part of a wire topic after "<root>/<id>/down/v1/", or null when it has another shape.
const char* topic_below_prefix(const char* topic) {
    const char* cursor = topic;
    for (int segment = 0; segment < 2; ++segment) {
        cursor = std::strchr(cursor, '/');
        if (cursor == nullptr) return nullptr;
        ++cursor;
    }
    static constexpr char kDown[] = "down/v1/";
    if (std::strncmp(cursor, kDown, sizeof(kDown) - 1) != 0) return nullptr;
    cursor += sizeof(kDown) - 1;
    return *cursor != '\0' ? cursor : nullptr;
}

// ---- Handlers ----------------------------------------------------------------------------------

void handle_get_status(Mqtt* mqtt, MqttApiMessage* message) {
    *message->data.get_status.status = mqtt->status;
}

void handle_publish(Mqtt* mqtt, MqttApiMessage* message) {
    auto& publish = message->data.publish;
    if (mqtt->link == nullptr || !scope_is_usable(mqtt, MqttScopeSession)) {
        DEXI_LOG_E(kMqttTag, "Unable to publish: scope: %d, status: %d", MqttScopeSession, mqtt->status);
        *publish.result = false;
        return;
    }
    DexiString* topic = wire_topic(mqtt, "up", publish.topic);
    *publish.result = mqtt->link->publish(mqtt->link_context, dexi_string_get_cstr(topic), publish.qos,
                                          publish.data, publish.data_size, publish.props,
                                          publish.props_count);
    dexi_string_free(topic);
}

void handle_subscribe(Mqtt* mqtt, MqttApiMessage* message) {
    auto& request = message->data.subscribe;
    auto* subscription = static_cast<MqttSubscription*>(malloc(sizeof(MqttSubscription)));
    subscription->topic = strdup(request.topic);
    subscription->scope = MqttScopeSession;
    subscription->qos = request.qos;
    subscription->callback = request.callback;
    subscription->callback_context = request.context;
    MqttSubscription** link = &mqtt->subscriptions;
    MqttSubscription* last = nullptr;
    while (*link != nullptr) {
        last = *link;
        link = &(*link)->next;
    }
    subscription->prev = last;
    *link = subscription;
    activate(mqtt, subscription);
    *request.result = subscription;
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
}

void handle_link_connected(Mqtt* mqtt, MqttApiMessage* message) {
    auto& connected = message->data.link_connected;
    mqtt->link = connected.link;
    mqtt->link_context = connected.context;
    const char* session_id = connected.session_id != nullptr ? connected.session_id : "";
    std::strncpy(mqtt->session_id, session_id, sizeof(mqtt->session_id) - 1);
    DEXI_LOG_I(kMqttTag, "MQTT Connected");
    set_status(mqtt, mqtt->session_id[0] != '\0' ? MqttStatusConnectedLinked : MqttStatusConnectedNotLinked);
    for (const MqttSubscription* item = mqtt->subscriptions; item != nullptr; item = item->next) {
        activate(mqtt, item);
    }
}

void handle_link_closed(Mqtt* mqtt, MqttApiMessage*) {
    DEXI_LOG_W(kMqttTag, "MQTT Connection closed");
    mqtt->link = nullptr;
    mqtt->link_context = nullptr;
    set_status(mqtt, MqttStatusNotConnected);
}

void handle_link_deliver(Mqtt* mqtt, MqttApiMessage* message) {
    auto& delivery = message->data.link_deliver;
    const char* topic = topic_below_prefix(delivery.topic);
    if (topic == nullptr) {
        DEXI_LOG_E(kMqttTag, "Malformed topic path");
        topic = delivery.topic;
    }
    const MqttMessage received{topic, delivery.data, delivery.size, delivery.qos, delivery.props, delivery.props_count};
    for (const MqttSubscription* item = mqtt->subscriptions; item != nullptr; item = item->next) {
        if (std::strcmp(item->topic, topic) == 0) item->callback(&received, item->callback_context);
    }
    DEXI_LOG_T(kMqttTag, "MQTT MSG QOS%u %.*s :\r\n%.*s", static_cast<unsigned>(delivery.qos),
               static_cast<int>(std::strlen(delivery.topic)), delivery.topic,
               static_cast<int>(delivery.size), static_cast<const char*>(delivery.data));
}

using MqttApiHandler = void (*)(Mqtt* mqtt, MqttApiMessage* message);

constexpr MqttApiHandler kHandlers[MqttApiMessageTypeMax] = {
    handle_get_status, nullptr,          nullptr,          nullptr,
    nullptr,           nullptr,          handle_publish,   handle_subscribe,
    handle_unsubscribe, nullptr,         handle_link_connected, handle_link_closed,
    handle_link_deliver,
};

void process_api_queue(DexiMessageQueue* queue, void* context) {
    auto* mqtt = static_cast<Mqtt*>(context);
    MqttApiMessage message;
    while (dexi_message_queue_get(queue, &message, 0) == DexiStatusOk) {
        dexi_check(message.type < MqttApiMessageTypeMax && kHandlers[message.type] != nullptr);
        kHandlers[message.type](mqtt, &message);
        if (message.lock != nullptr) dexi_api_lock_unlock(message.lock);
    }
}

Mqtt* mqtt_alloc() {
    auto* mqtt = static_cast<Mqtt*>(malloc(sizeof(Mqtt)));
    mqtt->event_pubsub = dexi_pubsub_alloc();
    mqtt->status = MqttStatusNotConnected;
    mqtt->event_loop = dexi_event_loop_alloc();
    mqtt->api_queue = dexi_message_queue_alloc(kMqttApiQueueSize, sizeof(MqttApiMessage));
    dexi_event_loop_subscribe_message_queue(mqtt->event_loop, mqtt->api_queue, DexiEventLoopEventIn,
                                            process_api_queue, mqtt);
    return mqtt;
}

}  // namespace

int32_t mqtt_srv(void*) {
    Mqtt* mqtt = mqtt_alloc();
    dexi_record_create(RECORD_MQTT, mqtt);
    dexi_event_loop_run(mqtt->event_loop);
    dexi_crash("MQTT service ended");
}
