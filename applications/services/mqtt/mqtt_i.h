// Inside the MQTT service: the record, its subscription list, settings and saved account state,
// and the API messages that carry every call into the service thread. Everything here is touched
// only on that thread, which polls the service's network manager.
#pragma once

#include "dexi/core/api_lock.h"
#include "dexi/core/message_queue.h"
#include "mqtt/mqtt.h"
#include "mqtt/mqtt_link.h"
#include "net_engine/net_engine.h"
#include "net_mqtt/net_mqtt.h"

constexpr const char* kMqttTag = "Mqtt";
constexpr uint32_t kMqttApiQueueSize = 8;
constexpr size_t kMqttSessionIdSize = 65;  // 64 characters and the terminator
constexpr size_t kMqttAccountFieldSize = 65;
constexpr size_t kMqttTokenSize = 513;     // 512 characters and the terminator
constexpr size_t kMqttCustomUrlSize = kMqttCustomUrlLengthMax + 1;
constexpr size_t kMqttDeviceSerialSize = 25;  // 24 hex digits and the terminator
constexpr size_t kMqttLinkPinSize = 5;        // 4 characters and the terminator

constexpr uint32_t kMqttPollMs = 1000;
constexpr uint32_t kMqttReconnectDelayFirstMs = 2000;
constexpr uint32_t kMqttReconnectDelayMaxMs = 60000;
constexpr uint32_t kMqttPingPeriodMs = 600000;
// A broker that leaves a PINGREQ or the CONNECT unanswered this long is taken as gone.
constexpr uint32_t kMqttAnswerTimeoutMs = 30000;
// A "link/token" is taken only while a code the device asked for is outstanding, at most this long.
constexpr uint32_t kMqttLinkWindowMaxMs = 15 * 60 * 1000;

struct MqttSettings {
    MqttProfileId profile;
    char custom_url[kMqttCustomUrlSize];
};

struct MqttSavedState {
    char client_id[kMqttAccountFieldSize];
    char session_id[kMqttAccountFieldSize];
    char user_id[kMqttAccountFieldSize];
    char email[kMqttAccountFieldSize];
    char token[kMqttTokenSize];
};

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

// A one-shot deadline of the service thread, in ticks.
struct MqttDeadline {
    bool armed;
    uint32_t due;
};

struct Mqtt {
    NetMgr* mgr;
    DexiMessageQueue* api_queue;
    DexiPubSub* event_pubsub;
    MqttSubscription* subscriptions;  // in subscription order
    MqttStatus status;
    bool has_broker;  // false in the offline service (the link seam stands for the broker)

    // The broker seam of the offline service; null while there is no connection.
    const MqttLinkInterface* link;
    void* link_context;

    // The broker connection.
    NetConn* conn;
    NetMqttSession session;
    NetSocketTransport* tls_transport;  // of the current connection when it is TLS, else null
    MqttDeadline reconnect;
    MqttDeadline ping;
    MqttDeadline answer;  // CONNACK or PINGRESP awaited
    uint32_t reconnect_delay_ms;
    bool is_wifi_up;
    bool is_network_reported;  // the first Wi-Fi state arrived
    bool is_broker_on_usb;     // the broker is the computer on the USB cable, reached without Wi-Fi
    bool should_reconnect_now;
    bool is_connack_received;
    MqttDeadline link_window;  // a link code the device asked for is outstanding

    char device_serial[kMqttDeviceSerialSize];
    MqttSettings settings;
    MqttSavedState saved_state;
    char session_id[kMqttSessionIdSize];  // of the seam's connection (offline service)
};

enum MqttApiMessageType : uint8_t {
    MqttApiMessageTypeGetStatus = 0,
    MqttApiMessageTypeUnlink = 1,
    MqttApiMessageTypeRequestPin = 2,
    MqttApiMessageTypeGetSessionInfo = 3,
    MqttApiMessageTypeGetProfile = 4,
    MqttApiMessageTypeSetProfile = 5,
    MqttApiMessageTypePublish = 6,
    MqttApiMessageTypeSubscribe = 7,
    MqttApiMessageTypeUnsubscribe = 8,
    MqttApiMessageTypeWifiState = 9,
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
            bool* result;
        } request_pin;
        struct {
            MqttSessionInfo* info;
        } session_info;
        struct {
            MqttProfileId* profile;
            DexiString* custom_url;
        } get_profile;
        struct {
            MqttProfileId profile;
            const char* custom_url;
            bool* result;
        } set_profile;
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
            bool is_up;
        } wifi_state;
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
// Posts without waiting (the Wi-Fi watcher's message, which carries no answer).
void mqtt_api_post(Mqtt* mqtt, const MqttApiMessage* message);

// ---- Shared inside the service (service thread) ---------------------------------------------------

bool mqtt_scope_is_usable(const Mqtt* mqtt, MqttScope scope);
void mqtt_set_status(Mqtt* mqtt, MqttStatus status);
// Appends a subscription and activates it when its scope is usable now.
MqttSubscription* mqtt_subscription_add(Mqtt* mqtt, MqttScope scope, MqttQos qos, const char* topic,
                                        MqttSubscriptionCallback callback, void* context);
void mqtt_subscriptions_activate(Mqtt* mqtt);
// Hands a received PUBLISH (wire topic) to every subscription of its topic.
void mqtt_deliver(Mqtt* mqtt, const char* topic, size_t topic_len, const void* data, size_t size, MqttQos qos,
                  const MqttProperty* props, size_t props_count);
// Publishes below a scope's "up" prefix; false (logged) when the scope is not usable now.
bool mqtt_publish_scoped(Mqtt* mqtt, MqttScope scope, MqttQos qos, const char* topic, const void* data, size_t size,
                         const MqttProperty* props, size_t props_count);

// Settings and saved state ("/data/settings.json", "/data/state.json").
void mqtt_settings_load(MqttSettings* settings);
bool mqtt_settings_save(const MqttSettings* settings);
bool mqtt_custom_url_is_valid(const char* url);
// Loads the saved state; an invalid one is reset (fresh client id) and saved.
void mqtt_saved_state_load(MqttSavedState* state);
bool mqtt_saved_state_save(const MqttSavedState* state);
void mqtt_saved_state_reset(MqttSavedState* state);
bool mqtt_saved_state_is_valid(const MqttSavedState* state);

// The account link (mqtt_account.cpp).
void mqtt_account_start(Mqtt* mqtt);
bool mqtt_account_request_pin(Mqtt* mqtt);
void mqtt_account_unlink(Mqtt* mqtt);

// The broker connection (mqtt_connection.cpp).
// The manager's transport: `inner` (the IP stack's), switched to a TLS transport for the life of a
// TLS connection. One per process.
NetSocketTransport mqtt_connection_transport(const NetSocketTransport* inner);
void mqtt_connection_start(Mqtt* mqtt);
void mqtt_connection_open(Mqtt* mqtt);
void mqtt_connection_close(Mqtt* mqtt, bool reconnect_now);
void mqtt_connection_wifi_state(Mqtt* mqtt, bool is_up);
// Follows the network the broker is reached over (mqtt_network_watch.cpp): posts a WifiState
// message at once and on every change.
void mqtt_network_watch_start(Mqtt* mqtt);
bool mqtt_connection_publish(Mqtt* mqtt, const char* wire_topic, MqttQos qos, const void* data, size_t size,
                             const MqttProperty* props, size_t props_count);
void mqtt_connection_subscribe(Mqtt* mqtt, const char* wire_topic, MqttQos qos);
// Runs the deadlines that are due and gives how long the next poll may wait.
uint32_t mqtt_connection_run_deadlines(Mqtt* mqtt);
