// Fuzz target: what the co-processor sends on channel 1, through the reader of its answers and link
// reports. Only a message of a response's size is read; whatever is read keeps its promises: a
// scan count within the 28 entries, terminated SSIDs, known security modes and link states.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "wifi/wifi_wire.h"

extern "C" [[noreturn]] void __dexi_crash_implementation(const char*) { abort(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    WifiResponse response;
    const bool read = wifi_response_read(data, size, &response);
    if (size != kWifiResponseSize) {
        if (read) abort();
        return 0;
    }
    if (!read) return 0;
    if (response.type >= WifiRequestTypeMax || response.status >= WifiStatusMax) abort();
    if (response.count > kWifiScanResultsMax) abort();
    for (uint8_t i = 0; i < response.count; i++) {
        if (std::memchr(response.scan_results[i].ssid, 0, kWifiSsidSize) == nullptr) abort();
        if (response.scan_results[i].security_mode >= WifiSecurityModeMax) abort();
    }
    if (response.type == WifiRequestTypeBackendInfo && response.backend_info.state > WifiBackendStateReconnecting) abort();
    return 0;
}
