// The MQTT service's API: each call checks its arguments in the caller's thread, then waits for
// the service thread to serve it.
#include <cstring>

#include "dexi/core/check.h"
#include "dexi/core/log.h"
#include "mqtt/mqtt_i.h"

// The queue holds the message; the wake-up only ends the service thread's wait in its poll (no
// connection has id 0, so the engine hands it to nobody). A full wake-up channel already holds one.
void mqtt_api_post(Mqtt* mqtt, const MqttApiMessage* message) {
    dexi_check(mqtt != nullptr);
    // Waits without a time limit while the queue is full; a put that fails stops the program here,
    // since a lost message would leave its caller waiting for ever on its lock.
    dexi_check(dexi_message_queue_put(mqtt->api_queue, message, DexiWaitForever) == DexiStatusOk);
    NetMgr* mgr = mqtt->mgr;  // none until the IP stack runs: the thread then waits on the queue itself
    // The wake-up follows the put, so the service thread finds the message when its poll ends;
    // sent first, it could be used up before the message was there.
    if (mgr != nullptr) net_wakeup(mgr, 0, nullptr, 0);
}

// Makes a queued message a blocking call. The caller sleeps until its lock is released, which is
// why messages can carry pointers to the caller's locals for results, and to its topic, payload
// and properties. On the service thread this would wait for a message that only the same thread
// can serve.
void mqtt_api_call(Mqtt* mqtt, MqttApiMessage* message) {
    dexi_check(mqtt != nullptr);
    // The lock must be in the message before it is posted, because the service thread may serve it
    // at once.
    message->lock = dexi_api_lock_alloc_locked();
    mqtt_api_post(mqtt, message);
    // This also frees the lock, so `message->lock` must not be used afterwards.
    dexi_api_lock_wait_unlock_and_free(message->lock);
}

MqttStatus mqtt_get_status(Mqtt* mqtt) {
    MqttStatus status = MqttStatusError;
    MqttApiMessage message{};
    message.type = MqttApiMessageTypeGetStatus;
    message.data.get_status.status = &status;
    mqtt_api_call(mqtt, &message);
    return status;
}

void mqtt_unlink(Mqtt* mqtt) {
    MqttApiMessage message{};
    message.type = MqttApiMessageTypeUnlink;
    mqtt_api_call(mqtt, &message);
}

// True tells that the request went out, not that a code has arrived.
bool mqtt_request_link_pin(Mqtt* mqtt) {
    bool result = false;
    MqttApiMessage message{};
    message.type = MqttApiMessageTypeRequestPin;
    message.data.request_pin.result = &result;
    mqtt_api_call(mqtt, &message);
    return result;
}

void mqtt_get_session_info(Mqtt* mqtt, MqttSessionInfo* info) {
    dexi_check(info != nullptr);
    MqttApiMessage message{};
    message.type = MqttApiMessageTypeGetSessionInfo;
    message.data.session_info.info = info;
    mqtt_api_call(mqtt, &message);
}

MqttProfileId mqtt_get_profile(Mqtt* mqtt, DexiString* custom_url) {
    MqttProfileId profile = MqttProfileIdDevelopment;
    MqttApiMessage message{};
    message.type = MqttApiMessageTypeGetProfile;
    // `custom_url` may be null when the caller wants only the profile.
    message.data.get_profile = {&profile, custom_url};
    mqtt_api_call(mqtt, &message);
    return profile;
}

bool mqtt_set_profile(Mqtt* mqtt, MqttProfileId profile_id, const char* custom_url) {
    // A profile id of 4 or more stops the program, while a refused URL is an ordinary failure
    // reported through `result`.
    dexi_check(profile_id < MqttProfileIdMax);
    bool result = false;
    MqttApiMessage message{};
    message.type = MqttApiMessageTypeSetProfile;
    message.data.set_profile = {profile_id, custom_url, &result};
    mqtt_api_call(mqtt, &message);
    return result;
}

bool mqtt_publish(Mqtt* mqtt, MqttQos qos, const char* topic, const void* data, size_t data_size) {
    // An empty payload counts as a caller's mistake and stops here; being unlinked or offline only
    // gives false.
    dexi_check(topic != nullptr && data != nullptr && data_size != 0 && qos < MqttQosMax);
    bool result = false;
    MqttApiMessage message{};
    message.type = MqttApiMessageTypePublish;
    message.data.publish = {qos, topic, data, data_size, nullptr, 0, &result};
    mqtt_api_call(mqtt, &message);
    return result;
}

bool mqtt_publish_ex(Mqtt* mqtt, MqttQos qos, const char* topic, const void* data,
                     size_t data_size, const MqttProperty* props, size_t props_count) {
    dexi_check(topic != nullptr && data != nullptr && data_size != 0 && qos < MqttQosMax);
    // Both the array and a non-zero count are required; a message without properties goes through
    // mqtt_publish, which sends the same message type with null and 0.
    dexi_check(props != nullptr && props_count != 0);
    bool result = false;
    MqttApiMessage message{};
    message.type = MqttApiMessageTypePublish;
    message.data.publish = {qos, topic, data, data_size, props, props_count, &result};
    mqtt_api_call(mqtt, &message);
    return result;
}

// The handle comes back through a local that the service thread fills in. `context` is kept for
// later callbacks, so it must outlive this call.
MqttSubscription* mqtt_subscribe(Mqtt* mqtt, MqttQos qos, const char* topic,
                                 MqttSubscriptionCallback callback, void* context) {
    dexi_check(topic != nullptr && callback != nullptr && qos < MqttQosMax);
    MqttSubscription* subscription = nullptr;
    MqttApiMessage message{};
    message.type = MqttApiMessageTypeSubscribe;
    message.data.subscribe = {qos, topic, callback, context, &subscription};
    mqtt_api_call(mqtt, &message);
    return subscription;
}

void mqtt_unsubscribe(Mqtt* mqtt, MqttSubscription* subscription) {
    dexi_check(subscription != nullptr);
    MqttApiMessage message{};
    message.type = MqttApiMessageTypeUnsubscribe;
    message.data.unsubscribe.subscription = subscription;
    mqtt_api_call(mqtt, &message);
}

// Reads the pointer in the caller's thread without the queue, so a subscription callback can use
// it too.
DexiPubSub* mqtt_get_pubsub(Mqtt* mqtt) {
    dexi_check(mqtt != nullptr);
    return mqtt->event_pubsub;
}

void mqtt_link_connected(Mqtt* mqtt, const MqttLinkInterface* link, void* context,
                         const char* session_id) {
    // Both operations are checked here, in the thread that supplied them, before the service
    // thread can come to need them.
    dexi_check(link != nullptr && link->publish != nullptr && link->subscribe != nullptr);
    MqttApiMessage message{};
    message.type = MqttApiMessageTypeLinkConnected;
    message.data.link_connected = {link, context, session_id};
    mqtt_api_call(mqtt, &message);
}

void mqtt_link_closed(Mqtt* mqtt) {
    MqttApiMessage message{};
    message.type = MqttApiMessageTypeLinkClosed;
    mqtt_api_call(mqtt, &message);
}

void mqtt_link_deliver(Mqtt* mqtt, const char* topic, const void* data, size_t size, MqttQos qos) {
    mqtt_link_deliver_ex(mqtt, topic, data, size, qos, nullptr, 0);
}

void mqtt_link_deliver_ex(Mqtt* mqtt, const char* topic, const void* data, size_t size, MqttQos qos,
                          const MqttProperty* props, size_t props_count) {
    // Unlike a publish, a delivery may be empty: null data is accepted as long as the size is 0.
    dexi_check(topic != nullptr && (data != nullptr || size == 0) && qos < MqttQosMax);
    dexi_check(props != nullptr || props_count == 0);
    MqttApiMessage message{};
    message.type = MqttApiMessageTypeLinkDeliver;
    message.data.link_deliver = {topic, data, size, qos, props, props_count};
    mqtt_api_call(mqtt, &message);
}

// ---- Received messages -------------------------------------------------------------------------

const void* mqtt_message_get_data(const MqttMessage* message, size_t* size) {
    dexi_check(message != nullptr);
    if (size != nullptr) *size = message->size;
    return message->data;
}

namespace {

// Returns the first property of the type, so a repeated one is ignored.
const MqttProperty* find_property(const MqttMessage* message, MqttPropertyType type) {
    for (size_t i = 0; i < message->props_count; ++i) {
        if (message->props[i].type == type) return &message->props[i];
    }
    return nullptr;
}

// The part of "sessions/<id>/up/v1/<topic>" after its prefix, or null for another shape.
const char* session_up_topic(const char* topic) {
    // The array's size counts the terminator, hence the "- 1" in each comparison. For
    // "sessions/ab12/up/v1/kuvo/answer" the id ends at index 13, the 7 characters of "/up/v1/"
    // follow, and the result starts at index 20: "kuvo/answer".
    static constexpr char kRoot[] = "sessions/";
    if (strncmp(topic, kRoot, sizeof(kRoot) - 1) != 0) return nullptr;
    const char* id_end = strchr(topic + sizeof(kRoot) - 1, '/');
    // An empty id, as in "sessions//up/v1/x", is refused; the id is not compared with the linked
    // session's.
    if (id_end == nullptr || id_end == topic + sizeof(kRoot) - 1) return nullptr;
    static constexpr char kUp[] = "/up/v1/";
    // The slash that ends the id is also the first character of this part, so the comparison
    // starts on it.
    if (strncmp(id_end, kUp, sizeof(kUp) - 1) != 0) return nullptr;
    const char* below = id_end + sizeof(kUp) - 1;
    return *below != '\0' ? below : nullptr;
}

}  // namespace

bool mqtt_message_get_string_property(const MqttMessage* message, MqttPropertyType type,
                                      DexiString* text) {
    dexi_check(message != nullptr && text != nullptr);
    // An integer property must not get here: the union would be read as a pointer.
    dexi_check(type == MqttPropertyTypeResponseTopic || type == MqttPropertyTypeCorrelationData);
    const MqttProperty* property = find_property(message, type);
    // A first byte of NUL counts as empty whatever the size; the binary accessor does return such
    // bytes.
    if (property == nullptr || property->value.string == nullptr || property->value.string[0] == '\0') {
        return false;
    }
    const char* value = property->value.string;
    if (type == MqttPropertyTypeResponseTopic) {
        // The answer goes below the session's "up" prefix, which the publishing side adds again.
        const char* below = session_up_topic(value);
        if (below != nullptr) {
            value = below;
        } else {
            // The topic is then passed on whole, and the call still returns true.
            DEXI_LOG_E(kMqttTag, "Malformed response topic");
        }
    }
    dexi_string_set_str(text, value);  // a text property ends at its first NUL
    return true;
}

bool mqtt_message_get_binary_property(const MqttMessage* message, MqttPropertyType type,
                                      const void** data, size_t* size) {
    dexi_check(message != nullptr && data != nullptr && size != nullptr);
    dexi_check(type == MqttPropertyTypeCorrelationData);
    const MqttProperty* property = find_property(message, type);
    if (property == nullptr || property->value.string == nullptr) return false;
    // The stored size wins, so the three bytes 'a', NUL, 'b' give 3 where strlen would give 1;
    // size 0 marks a terminated text.
    const size_t length = property->size > 0 ? property->size : std::strlen(property->value.string);
    if (length == 0) return false;
    *data = property->value.string;
    *size = length;
    return true;
}

bool mqtt_message_get_integer_property(const MqttMessage* message, MqttPropertyType type,
                                       int32_t* value) {
    dexi_check(message != nullptr && value != nullptr);
    dexi_check(type == MqttPropertyTypeExpiryInterval);
    const MqttProperty* property = find_property(message, type);
    // `value` is left untouched when the property is absent; a property holding 0 is present and
    // gives true.
    if (property == nullptr) return false;
    *value = property->value.integer;
    return true;
}
