// The MQTT service (record "mqtt", thread "MqttSrv"): the device's link to the cloud broker.
//
// Other services publish to and subscribe to topics below the linked account's session prefix:
// "kuvo/snapshot" travels on the wire as sessions/<session id>/down|up/v1/kuvo/snapshot. Every call
// except mqtt_get_pubsub and the message accessors is served on the service thread and waits for
// its answer; subscription callbacks run on the service thread, so they must not call the blocking
// API of this service.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dexi/core/pubsub.h"
#include "dexi/core/string.h"

#define RECORD_MQTT "mqtt"

enum MqttStatus : uint8_t {
    MqttStatusError = 0,
    MqttStatusNotConnected = 1,
    MqttStatusConnectedNotLinked = 2,
    MqttStatusConnectedLinked = 3,
    MqttStatusMax = 4,
};

enum MqttQos : uint8_t {
    MqttQosAtMostOnce = 0,
    MqttQosAtLeastOnce = 1,
    MqttQosExactlyOnce = 2,
    MqttQosMax = 3,
};

enum MqttScope : uint8_t {
    MqttScopeDevice = 0,   // the device's own topics, usable while connected but not linked
    MqttScopeSession = 1,  // the linked account session's topics, usable while linked
    MqttScopeMax = 2,
};

enum MqttEventType : uint8_t {
    MqttEventTypeStatusChanged = 0,
    MqttEventTypeLinkPinReceived = 1,
    MqttEventTypeLinkDone = 2,
    MqttEventTypeUnlinked = 3,
    MqttEventTypeMax = 4,
};

typedef struct {
    MqttStatus status;
} MqttEventStatusChanged;

typedef struct {
    const char* pin;     // valid only during the callback
    int64_t expires_at;  // seconds since 1970
} MqttEventLinkPinReceived;

typedef struct {
    MqttEventType type;
    union {
        MqttEventStatusChanged status_changed;
        MqttEventLinkPinReceived link_pin_received;
    };
} MqttEvent;

enum MqttPropertyType : uint8_t {
    MqttPropertyTypeExpiryInterval = 0,   // integer
    MqttPropertyTypeResponseTopic = 1,    // string
    MqttPropertyTypeCorrelationData = 2,  // bytes (binary: may hold NUL)
};

typedef struct {
    MqttPropertyType type;
    union {
        int32_t integer;
        const char* string;  // also the bytes of a binary property
    } value;
    size_t size;  // bytes of a string or binary property; 0: up to the terminator
} MqttProperty;

enum MqttProfileId : uint8_t {
    MqttProfileIdDevelopment = 0,
    MqttProfileIdProduction = 1,
    MqttProfileIdLocal = 2,
    MqttProfileIdCustom = 3,
    MqttProfileIdMax = 4,
};

// At most this many characters of a custom broker URL.
constexpr size_t kMqttCustomUrlLengthMax = 512;

typedef struct {
    DexiString* session_id;  // each optional
    DexiString* email;
    DexiString* user_id;
    bool is_valid;           // the device is linked to an account
} MqttSessionInfo;

typedef struct Mqtt Mqtt;
typedef struct MqttMessage MqttMessage;
typedef struct MqttSubscription MqttSubscription;

typedef void (*MqttSubscriptionCallback)(const MqttMessage* message, void* context);

#ifdef __cplusplus
extern "C" {
#endif

// The service thread's body: publishes the record "mqtt" and serves it for ever.
int32_t mqtt_srv(void* context);

// The service with no broker connection (tests, and images without a network): the link seam of
// mqtt_link.h stands for the broker.
int32_t mqtt_srv_offline(void* context);

MqttStatus mqtt_get_status(Mqtt* mqtt);

// Forgets the account: a fresh client id, and a reconnection that logs in without the token.
void mqtt_unlink(Mqtt* mqtt);
// Asks the cloud for a link code ("link/request"); false unless connected and not linked. The code
// arrives as MqttEventTypeLinkPinReceived.
bool mqtt_request_link_pin(Mqtt* mqtt);
void mqtt_get_session_info(Mqtt* mqtt, MqttSessionInfo* info);
// The broker profile; for Custom also its URL into `custom_url` when given.
MqttProfileId mqtt_get_profile(Mqtt* mqtt, DexiString* custom_url);
// Stores the profile (for Custom also the URL when given; it must begin with "mqtt://" or
// "mqtts://") and reconnects at once. False when the URL is refused or the settings cannot be saved.
bool mqtt_set_profile(Mqtt* mqtt, MqttProfileId profile_id, const char* custom_url);

// Publishes in the session scope, without retain. True when the message was handed to the
// connection; false (and logged) while the device is not linked and connected.
bool mqtt_publish(Mqtt* mqtt, MqttQos qos, const char* topic, const void* data, size_t data_size);
bool mqtt_publish_ex(Mqtt* mqtt, MqttQos qos, const char* topic, const void* data,
                     size_t data_size, const MqttProperty* props, size_t props_count);

// Adds a session-scope subscription. It is active whenever the device is linked and connected;
// until then it waits in the list.
MqttSubscription* mqtt_subscribe(Mqtt* mqtt, MqttQos qos, const char* topic,
                                 MqttSubscriptionCallback callback, void* context);
void mqtt_unsubscribe(Mqtt* mqtt, MqttSubscription* subscription);

DexiPubSub* mqtt_get_pubsub(Mqtt* mqtt);

// The payload of a received message; `size` is optional.
const void* mqtt_message_get_data(const MqttMessage* message, size_t* size);
// False when the message has no such property, or an empty one.
bool mqtt_message_get_string_property(const MqttMessage* message, MqttPropertyType type,
                                      DexiString* text);
bool mqtt_message_get_integer_property(const MqttMessage* message, MqttPropertyType type,
                                       int32_t* value);
// The bytes of a string or binary property, exactly as received (Correlation Data is binary and
// may hold NUL bytes); false when the message has no such property or an empty one. `data` points
// into the message and is valid during the callback.
bool mqtt_message_get_binary_property(const MqttMessage* message, MqttPropertyType type,
                                      const void** data, size_t* size);

#ifdef __cplusplus
}
#endif
