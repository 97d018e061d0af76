// Settings of the USB network, read once at start from
// "/ext/data/settings/usb_network_settings.json": host name, address and netmask.
#pragma once

#include <cstddef>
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

// What the file can set; a fresh value holds the defaults.
struct UsbNetworkSettingsValues {
    char hostname[kUsbNetworkHostnameMax + 1] = "kuvobar";
    UsbNetworkAddress address = {{10, 0, 4, 20}, {255, 255, 255, 0}, {0, 0, 0, 0}};
};

// Reads the file's text (`size` bytes, no terminator needed) over `values`: each value that is
// present and usable replaces the one there. False when the text is not a JSON object.
bool usb_network_settings_parse(const char* text, size_t size, UsbNetworkSettingsValues* values);

// Loads the file (defaults for whatever is absent or unusable) and logs what is used.
void usb_network_settings_load(Storage* storage);
const char* usb_network_settings_get_hostname(void);
const UsbNetworkAddress* usb_network_settings_get_address(void);
// The computer's MAC (the board's USB MAC address).
const uint8_t* usb_network_settings_get_mac_address(void);
