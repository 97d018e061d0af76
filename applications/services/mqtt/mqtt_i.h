// Inside the MQTT service: the record, its subscription list and the API messages that carry
// every call into the service thread. Everything here is touched only on that thread.
#pragma once

#include "dexi/core/api_lock.h"
#include "dexi/core/event_loop.h"
#include "mqtt/mqtt.h"
#include "mqtt/mqtt_link.h"

constexpr const char* kMqttTag = "Mqtt";
constexpr uint32_t kMqttApiQueueSize = 8;
constexpr size_t kMqttSessionIdSize = 65;  // 64 characters and the terminator

struct MqttSubscription {
    char* topic;  // below the scope prefix
    MqttScope scope;
    MqttQos qos;
    MqttSubscriptionCallback callback;
    void* callback_context;
    MqttSubscription* prev;
    MqttSubscription* next;
};

struct MqttMessage {
    const char* topic;  // below the scope prefix
    const void* data;
    size_t size;
    MqttQos qos;
    const MqttProperty* props;
    size_t props_count;
};

struct Mqtt {
    DexiEventLoop* event_loop;
    DexiMessageQueue* api_queue;
    DexiPubSub* event_pubsub;
    MqttSubscription* subscriptions;  // in subscription order
    MqttStatus status;
    const MqttLinkInterface* link;  // null while there is no connection
    void* link_context;
    char session_id[kMqttSessionIdSize];
};

// Numbers 1 to 5 and 9 belong to the account and Wi-Fi requests of the connection code.
enum MqttApiMessageType : uint8_t {
    MqttApiMessageTypeGetStatus = 0,
    MqttApiMessageTypePublish = 6,
    MqttApiMessageTypeSubscribe = 7,
    MqttApiMessageTypeUnsubscribe = 8,
    MqttApiMessageTypeLinkConnected = 10,
    MqttApiMessageTypeLinkClosed = 11,
    MqttApiMessageTypeLinkDeliver = 12,
    MqttApiMessageTypeMax = 13,
};

struct MqttApiMessage {
    MqttApiMessageType type;
    union {
        struct {
            MqttStatus* status;
        } get_status;
        struct {
            MqttQos qos;
            const char* topic;
            const void* data;
            size_t data_size;
            const MqttProperty* props;
            size_t props_count;
            bool* result;
        } publish;
        struct {
            MqttQos qos;
            const char* topic;
            MqttSubscriptionCallback callback;
            void* context;
            MqttSubscription** result;
        } subscribe;
        struct {
            MqttSubscription* subscription;
        } unsubscribe;
        struct {
            const MqttLinkInterface* link;
            void* context;
            const char* session_id;
        } link_connected;
        struct {
            const char* topic;
            const void* data;
            size_t size;
            MqttQos qos;
            const MqttProperty* props;
            size_t props_count;
        } link_deliver;
    } data;
    DexiApiLock lock;
};

// Posts `message` to the service thread and waits until it has been handled.
void mqtt_api_call(Mqtt* mqtt, MqttApiMessage* message);
