// The Wi-Fi rehearsal options:
//   --wifi-ap SSID:SECURITY:PASSPHRASE:RSSI   an access point the co-processor's radio hears (repeatable)
//   --wifi-forward HOST_PORT:DEVICE_PORT      a host port reaches a device port over Wi-Fi (repeatable)
//   --wifi-events SCRIPT                      timed actions: ap-down SSID, ap-up SSID, dhcp off|on, rssi SSID DBM
// With any access point the network behind it starts (models/wifi_network), with the host
// services of --host-service.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "models/coprocessor/coprocessor.h"
#include "models/wifi_network/wifi_network.h"

// Takes `option` when it is one of these (reading its value through `value`); false otherwise.
// A bad value sets `problem`.
bool wifi_options_parse(const std::string& option, const std::function<std::string()>& value, std::string* problem);
void wifi_options_add_host_service(const WifiHostService& service);
// Before the co-processor is attached: its radio's access points, and the MAC address derived
// from the board's unique id (also its information item "sl_wifi_mac").
void wifi_options_configure(CoprocessorConfig* config);
// After it is attached: the network and the timed actions. False with the problem.
bool wifi_options_start(std::string* problem);
