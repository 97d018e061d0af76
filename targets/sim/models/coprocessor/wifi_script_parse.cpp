// The Wi-Fi texts of the simulator's command line: access points (--wifi-ap) and timed actions
// (--wifi-events). Knows nothing of the machine, so they can be fuzzed on their own.
#include <sstream>

#include "models/coprocessor/timed_script.h"
#include "models/coprocessor/wifi_radio.h"

namespace {

// Turns the two command-line texts into a WifiAccessPoint and a list of WifiScriptStep, returning
// an empty text or a message for the user. Numbers go through timed_script_number, which enforces
// their ranges. A name's position in this table is its security mode on the wire, so the order
// matters and the table needs kWifiSecurityModes entries.
const char* const kSecurityNames[] = {"open", "wpa", "wpa2", "wep", "wpa_wpa2_mixed", "wpa3", "wpa3_transition"};

}  // namespace

// Splits at the first, second and last colon, so a passphrase may contain colons but an SSID may
// not: "home:wpa2:a:b:-50" gives the passphrase "a:b" and -50 dBm.
std::string wifi_access_point_parse(const std::string& text, WifiAccessPoint* access_point) {
    const char* usage = "--wifi-ap takes SSID:SECURITY:PASSPHRASE:RSSI";
    const size_t last = text.rfind(':');
    if (last == std::string::npos) return usage;
    const size_t first = text.find(':');
    const size_t second = first == std::string::npos ? std::string::npos : text.find(':', first + 1);
    // With fewer than three colons the second is missing or is also the last.
    if (second == std::string::npos || second >= last) return usage;
    // Filled aside, so a text that fails leaves *access_point untouched.
    WifiAccessPoint parsed;
    parsed.ssid = text.substr(0, first);
    const std::string security = text.substr(first + 1, second - first - 1);
    parsed.passphrase = text.substr(second + 1, last - second - 1);
    long rssi = 0;
    if (parsed.ssid.empty() || parsed.ssid.size() > 32) return "--wifi-ap: the SSID has 1 to 32 bytes";
    if (!timed_script_number(text.substr(last + 1), -120, 0, &rssi)) return "--wifi-ap: RSSI is -120 to 0 dBm";
    bool known = false;
    for (uint8_t mode = 0; mode < kWifiSecurityModes; mode++) {
        if (security == kSecurityNames[mode]) {
            parsed.security = mode;
            known = true;
        }
    }
    if (!known) return "--wifi-ap: security is open, wpa, wpa2, wep, wpa_wpa2_mixed, wpa3 or wpa3_transition";
    if (parsed.passphrase.size() > 63) return "--wifi-ap: the passphrase has at most 63 characters";
    parsed.rssi = static_cast<int>(rssi);
    *access_point = parsed;
    return "";
}

// Appends steps as it goes: after a problem, *steps still holds the items before it, and the
// caller should not use them.
std::string wifi_script_parse(const std::string& script, std::vector<WifiScriptStep>* steps) {
    const std::string kinds = "Wi-Fi actions are ap-down SSID, ap-up SSID, dhcp off|on, rssi SSID DBM: ";
    size_t start = 0;
    while (start <= script.size()) {
        size_t end = script.find_first_of(",;", start);
        if (end == std::string::npos) end = script.size();
        const std::string item = script.substr(start, end - start);
        start = end + 1;
        std::istringstream words(item);
        std::string head, ssid, value, extra;
        // Blank items are skipped, so doubled or trailing separators do no harm.
        if (!(words >> head)) continue;
        // Missing words stay empty. Words end at white space, so an SSID containing a space cannot
        // be named here.
        words >> ssid >> value >> extra;
        const size_t colon = head.find(':');
        long ms = 0;
        if (colon == std::string::npos || !timed_script_number(head.substr(0, colon), 0, 1'000'000'000, &ms)) {
            return "a Wi-Fi action starts with its device time in ms and a colon: " + item;
        }
        // "1500:rssi home -70" becomes when_us 1500000, action "rssi", ssid "home"; the value is
        // set below.
        WifiScriptStep step{static_cast<uint64_t>(ms) * 1000, head.substr(colon + 1), ssid, 0};
        long number = 0;
        bool valid = false;
        if (extra.empty() && !ssid.empty()) {
            if ((step.action == "ap-down" || step.action == "ap-up") && value.empty()) {
                valid = true;
            } else if (step.action == "dhcp" && value.empty() && (ssid == "on" || ssid == "off")) {
                // For dhcp the first argument was read into `ssid`; it moves to `value`, and the
                // SSID is cleared.
                step.value = ssid == "on";
                step.ssid.clear();
                valid = true;
            } else if (step.action == "rssi" && timed_script_number(value, -120, 0, &number)) {
                step.value = static_cast<int>(number);
                valid = true;
            }
        }
        if (!valid) return kinds + item;
        steps->push_back(step);
    }
    if (steps->empty()) return "the Wi-Fi action script is empty";
    return "";
}

