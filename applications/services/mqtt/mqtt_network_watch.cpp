// Which network the broker is reached over, for the service's connection. The Wi-Fi service is not
// part of this image yet: until it is, the broker is reached over the USB network (the computer on
// the cable and its host services), which the service takes as always up. This is the one place
// that changes when Wi-Fi arrives: subscribe to record "wifi"'s state and post a WifiState message
// (up only while Wi-Fi is connected) at once and on every change.
#include "mqtt/mqtt_i.h"

void mqtt_network_watch_start(Mqtt* mqtt) {
    MqttApiMessage message{};
    message.type = MqttApiMessageTypeWifiState;
    message.data.wifi_state.is_up = true;
    mqtt_api_post(mqtt, &message);
}
