/*
 * Keeps a single shared copy of the USB network settings and hands out pointers into it. Loading
 * first resets the copy to its defaults, then fetches the board's MAC address and lets the JSON
 * file replace single values, so an absent or unreadable file leaves the defaults in force. The
 * getters take no lock and copy nothing, so loading has to come before their use, and a second
 * load would change the data behind pointers already given out.
 */
#include "usb_network/usb_network_settings.h"

#include <cstdlib>
#include <cstring>

#include "dexi/core/log.h"
#include "dexi_hal/usb_device.h"

namespace {

constexpr const char* kTag = "UsbNetCfg";
constexpr size_t kFileSizeMax = 4096;

struct Settings {
    UsbNetworkSettingsValues values;
    uint8_t mac[6] = {};
};

Settings settings;

// Reports nothing to the caller: whatever goes wrong, the values not yet replaced stay as they
// were. A file that cannot be opened does not even leave a log line.
void read_file(Storage* storage) {
    File* file = storage_file_alloc(storage);
    if (storage_file_open(file, kUsbNetworkSettingsPath, FSAM_READ, FSOM_OPEN_EXISTING)) {
        const uint64_t size = storage_file_size(file);
        if (size == 0) {
            dexi_log_print_format(DexiLogLevelWarn, kTag, "Settings file size is 0");
        } else if (size > kFileSizeMax) {
            dexi_log_print_format(DexiLogLevelWarn, kTag, "Failed to read settings file");
        } else {
            auto* text = static_cast<char*>(malloc(size + 1));
            // A short read is refused, so a truncated text never reaches the parser.
            if (storage_file_read(file, text, size) != size) {
                dexi_log_print_format(DexiLogLevelWarn, kTag, "Failed to read settings file");
            } else {
                if (!usb_network_settings_parse(text, size, &settings.values)) {
                    dexi_log_print_format(DexiLogLevelWarn, kTag, "Failed to parse settings file");
                }
            }
            free(text);
        }
    }
    storage_file_free(file);
}

}  // namespace

void usb_network_settings_load(Storage* storage) {
    settings = Settings{};
    dexi_hal_usb_device_get_mac_address(settings.mac);
    read_file(storage);
    const UsbNetworkAddress& a = settings.values.address;
    dexi_log_print_format(DexiLogLevelDebug, kTag, "Hostname: %s", settings.values.hostname);
    dexi_log_print_format(DexiLogLevelDebug, kTag, "IP: %d.%d.%d.%d", a.ip.a, a.ip.b, a.ip.c, a.ip.d);
    dexi_log_print_format(DexiLogLevelDebug, kTag, "Netmask: %d.%d.%d.%d", a.netmask.a, a.netmask.b, a.netmask.c,
                          a.netmask.d);
}

const char* usb_network_settings_get_hostname(void) { return settings.values.hostname; }

const UsbNetworkAddress* usb_network_settings_get_address(void) { return &settings.values.address; }

const uint8_t* usb_network_settings_get_mac_address(void) { return settings.mac; }
