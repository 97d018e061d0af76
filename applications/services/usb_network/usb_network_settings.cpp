#include "usb_network/usb_network_settings.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dexi/core/log.h"
#include "dexi_hal/usb_device.h"

namespace {

constexpr const char* kTag = "UsbNetCfg";
constexpr size_t kFileSizeMax = 4096;

struct Settings {
    char hostname[kUsbNetworkHostnameMax + 1] = "kuvobar";
    UsbNetworkAddress address = {{10, 0, 4, 20}, {255, 255, 255, 0}, {0, 0, 0, 0}};
    uint8_t mac[6] = {};
};

Settings settings;

// Four decimal numbers from 0 to 255 separated by dots, nothing else.
bool parse_dotted_quad(const char* text, UsbNetworkIp* ip) {
    unsigned values[4];
    int consumed = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if ((*c < '0' || *c > '9') && *c != '.') return false;
    }
    if (std::sscanf(text, "%3u.%3u.%3u.%3u%n", &values[0], &values[1], &values[2], &values[3], &consumed) != 4) return false;
    if (text[consumed] != '\0') return false;
    for (unsigned value : values) {
        if (value > 255) return false;
    }
    *ip = UsbNetworkIp{static_cast<uint8_t>(values[0]), static_cast<uint8_t>(values[1]), static_cast<uint8_t>(values[2]),
                       static_cast<uint8_t>(values[3])};
    return true;
}

void apply(const cJSON* root) {
    const cJSON* hostname = cJSON_GetObjectItemCaseSensitive(root, "hostname");
    if (cJSON_IsString(hostname) && hostname->valuestring[0] != '\0' &&
        std::strlen(hostname->valuestring) <= kUsbNetworkHostnameMax) {
        std::strcpy(settings.hostname, hostname->valuestring);
    }
    const cJSON* ip = cJSON_GetObjectItemCaseSensitive(root, "ip");
    if (cJSON_IsString(ip)) parse_dotted_quad(ip->valuestring, &settings.address.ip);
    const cJSON* netmask = cJSON_GetObjectItemCaseSensitive(root, "netmask");
    if (cJSON_IsString(netmask)) parse_dotted_quad(netmask->valuestring, &settings.address.netmask);
}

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
            if (storage_file_read(file, text, size) != size) {
                dexi_log_print_format(DexiLogLevelWarn, kTag, "Failed to read settings file");
            } else {
                text[size] = '\0';
                cJSON* root = cJSON_Parse(text);
                if (root == nullptr || !cJSON_IsObject(root)) {
                    dexi_log_print_format(DexiLogLevelWarn, kTag, "Failed to parse settings file");
                } else {
                    apply(root);
                }
                cJSON_Delete(root);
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
    const UsbNetworkAddress& a = settings.address;
    dexi_log_print_format(DexiLogLevelDebug, kTag, "Hostname: %s", settings.hostname);
    dexi_log_print_format(DexiLogLevelDebug, kTag, "IP: %d.%d.%d.%d", a.ip.a, a.ip.b, a.ip.c, a.ip.d);
    dexi_log_print_format(DexiLogLevelDebug, kTag, "Netmask: %d.%d.%d.%d", a.netmask.a, a.netmask.b, a.netmask.c,
                          a.netmask.d);
}

const char* usb_network_settings_get_hostname(void) { return settings.hostname; }

const UsbNetworkAddress* usb_network_settings_get_address(void) { return &settings.address; }

const uint8_t* usb_network_settings_get_mac_address(void) { return settings.mac; }
