// Fuzz target: any body of POST /api/wifi/connect through its reader. A body it takes holds a
// terminated SSID of at most 32 bytes, a passphrase of at most 63 characters and a joinable
// security mode; a refusal leaves the caller's records untouched and its text is a JSON string's
// inside (no raw quote, backslash run or control character).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dexi/core/log.h"
#include "web_srv/http_api_wifi.h"

extern "C" void dexi_log_print_format(DexiLogLevel, const char*, const char*, ...) {}

namespace {

void check_error_text(const char* text) {
    for (const char* p = text; *p != '\0'; p++) {
        if (static_cast<unsigned char>(*p) < 0x20) abort();
        if (*p == '\\') {
            if (p[1] == '\0') abort();
            p++;
        } else if (*p == '"') {
            abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    WifiCredentials credentials;
    WifiIpConfig config;
    std::memset(&credentials, 0xA5, sizeof credentials);
    std::memset(&config, 0xA5, sizeof config);
    DexiString* error = dexi_string_alloc();
    if (api_wifi_parse_connect(reinterpret_cast<const char*>(data), size, &credentials, &config, error)) {
        if (std::strlen(credentials.ssid) > kWifiSsidLengthMax) abort();
        if (std::strlen(credentials.passphrase) > kWifiPassphraseLengthMax) abort();
        if (credentials.security_mode >= WifiSecurityModeUnsupported) abort();
        if (config.mgmt > WifiIpManagementDynamic || config.type != WifiIpTypeV4) abort();
    } else {
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&credentials);
        for (size_t i = 0; i < sizeof credentials; i++) {
            if (bytes[i] != 0xA5) abort();
        }
        check_error_text(dexi_string_get_cstr(error));
    }
    dexi_string_free(error);
    return 0;
}
