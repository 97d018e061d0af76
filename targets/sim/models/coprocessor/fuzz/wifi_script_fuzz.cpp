// Fuzz target: the Wi-Fi texts of the command line. The first byte chooses the reader (an access
// point of --wifi-ap or a script of --wifi-events); whatever a reader takes keeps its promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "models/coprocessor/wifi_radio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] & 1) {
        WifiAccessPoint access_point;
        if (!wifi_access_point_parse(text, &access_point).empty()) return 0;
        if (access_point.ssid.empty() || access_point.ssid.size() > 32 || access_point.passphrase.size() > 63) abort();
        if (access_point.security >= kWifiSecurityModes || access_point.rssi > 0 || access_point.rssi < -120) abort();
        return 0;
    }
    std::vector<WifiScriptStep> steps;
    if (!wifi_script_parse(text, &steps).empty()) return 0;
    if (steps.empty()) abort();
    for (const WifiScriptStep& step : steps) {
        if (step.action == "dhcp") {
            if (step.value != 0 && step.value != 1) abort();
        } else if (step.action == "rssi") {
            if (step.ssid.empty() || step.value > 0 || step.value < -120) abort();
        } else if (step.action != "ap-down" && step.action != "ap-up") {
            abort();
        } else if (step.ssid.empty()) {
            abort();
        }
    }
    return 0;
}
