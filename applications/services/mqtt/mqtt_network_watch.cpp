// Which network the broker is reached over: Wi-Fi. The watch follows the Wi-Fi service's
// observable state (its callback runs at once and after every change, in the thread that changed
// it) and posts a WifiState message, up only while Wi-Fi is connected, without waiting: the
// service thread closes its connection when Wi-Fi goes and opens one when it returns.
#include "dexi/core/record.h"
#include "dexi/core/state.h"
#include "mqtt/mqtt_i.h"
#include "wifi/wifi.h"

namespace {

void post(Mqtt* mqtt, bool is_up) {
    MqttApiMessage message{};
    message.type = MqttApiMessageTypeWifiState;
    message.data.wifi_state.is_up = is_up;
    mqtt_api_post(mqtt, &message);
}

void on_wifi(const void* item, void* context) {
    post(static_cast<Mqtt*>(context), static_cast<const WifiInfo*>(item)->state == WifiStateConnected);
}

}  // namespace

void mqtt_network_watch_start(Mqtt* mqtt) {
    auto* wifi = static_cast<Wifi*>(dexi_record_open(RECORD_WIFI));
    dexi_state_subscribe(wifi_get_state(wifi), on_wifi, mqtt);
}
