// The seam between the MQTT service and its broker connection. The connection reports that it is
// up (with the session it logged in with), that it closed, and what it received; the service
// hands it the packets to send. Each call below waits until the service thread has handled it, so
// none may be made from the service thread itself.
#pragma once

#include "mqtt/mqtt.h"

typedef struct {
    // Sends a PUBLISH to a wire topic; true when the connection took it.
    bool (*publish)(void* context, const char* topic, MqttQos qos, const void* data, size_t size,
                    const MqttProperty* props, size_t props_count);
    // Sends a SUBSCRIBE for a wire topic.
    void (*subscribe)(void* context, const char* topic, MqttQos qos);
} MqttLinkInterface;

#ifdef __cplusplus
extern "C" {
#endif

// The broker acknowledged the connection. With a session id the device is linked (session-scope
// subscriptions are activated); without one (null or empty) it is connected but not linked.
void mqtt_link_connected(Mqtt* mqtt, const MqttLinkInterface* link, void* context,
                         const char* session_id);
// The connection closed: the status is NotConnected and publications are refused.
void mqtt_link_closed(Mqtt* mqtt);
// A PUBLISH arrived on `topic` (a wire topic): every subscription whose topic equals the part
// after "*/*/down/v1/" gets it, in subscription order.
void mqtt_link_deliver(Mqtt* mqtt, const char* topic, const void* data, size_t size, MqttQos qos);
// The same with the message's properties (valid during the call).
void mqtt_link_deliver_ex(Mqtt* mqtt, const char* topic, const void* data, size_t size, MqttQos qos,
                          const MqttProperty* props, size_t props_count);

#ifdef __cplusplus
}
#endif
