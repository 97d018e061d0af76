// Settings of the USB network, read once at start from
// "/ext/data/settings/usb_network_settings.json": host name, address and netmask.
#pragma once

#include <cstdint>

#include "storage/storage.h"

constexpr char kUsbNetworkSettingsPath[] = "/ext/data/settings/usb_network_settings.json";
constexpr size_t kUsbNetworkHostnameMax = 63;

struct UsbNetworkIp {
    uint8_t a, b, c, d;
};

struct UsbNetworkAddress {
    UsbNetworkIp ip;
    UsbNetworkIp netmask;
    UsbNetworkIp gateway;
};

// Loads the file (defaults for whatever is absent or unusable) and logs what is used.
void usb_network_settings_load(Storage* storage);
const char* usb_network_settings_get_hostname(void);
const UsbNetworkAddress* usb_network_settings_get_address(void);
// The computer's MAC (the board's USB MAC address).
const uint8_t* usb_network_settings_get_mac_address(void);
