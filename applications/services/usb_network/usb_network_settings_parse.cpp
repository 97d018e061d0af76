// The settings file's text, kept apart from the storage so it can be read (and fuzzed) alone.
#include "usb_network/usb_network_settings.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstring>

#include "toolbox/json_document.h"

namespace {

// Four decimal numbers from 0 to 255 separated by dots, nothing else.
bool parse_dotted_quad(const char* text, UsbNetworkIp* ip) {
    unsigned values[4];
    int consumed = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if ((*c < '0' || *c > '9') && *c != '.') return false;
    }
    // %n stores how far the scan got and is not counted in the result. With at most three digits
    // per number, "1.2.3.4567" stops after 456 with consumed at 9, and the leftover 7 fails the
    // next test.
    if (std::sscanf(text, "%3u.%3u.%3u.%3u%n", &values[0], &values[1], &values[2], &values[3], &consumed) != 4) return false;
    if (text[consumed] != '\0') return false;
    // Three digits still allow 256 to 999. `ip` is written only after all four numbers pass, so a
    // bad text leaves the earlier address whole.
    for (unsigned value : values) {
        if (value > 255) return false;
    }
    *ip = UsbNetworkIp{static_cast<uint8_t>(values[0]), static_cast<uint8_t>(values[1]), static_cast<uint8_t>(values[2]),
                       static_cast<uint8_t>(values[3])};
    return true;
}

}  // namespace

bool usb_network_settings_parse(const char* text, size_t size, UsbNetworkSettingsValues* values) {
    cJSON* root = json_document_parse_object(text, size, nullptr);
    if (root == nullptr) return false;
    const cJSON* hostname = cJSON_GetObjectItemCaseSensitive(root, "hostname");
    // An empty name or one of 64 or more bytes is skipped; 63 bytes and the terminator just fill
    // the array.
    if (cJSON_IsString(hostname) && hostname->valuestring[0] != '\0' &&
        std::strlen(hostname->valuestring) <= kUsbNetworkHostnameMax) {
        std::strcpy(values->hostname, hostname->valuestring);
    }
    const cJSON* ip = cJSON_GetObjectItemCaseSensitive(root, "ip");
    if (cJSON_IsString(ip)) parse_dotted_quad(ip->valuestring, &values->address.ip);
    const cJSON* netmask = cJSON_GetObjectItemCaseSensitive(root, "netmask");
    if (cJSON_IsString(netmask)) parse_dotted_quad(netmask->valuestring, &values->address.netmask);
    // The strings read above belong to this tree, so it is deleted only after they are copied.
    cJSON_Delete(root);
    return true;
}
