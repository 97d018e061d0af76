// The Wi-Fi rehearsal options: parsed into the radio's access points, the network's forwards and
// host services, and the timed actions, then applied around the co-processor's attachment.
#include "wifi_options.h"

#include "models/coprocessor/wifi_radio.h"
#include "models/otp.h"

namespace {

// Filled while the options are parsed and read by wifi_options_configure and wifi_options_start,
// so parsing has to come first.
struct WifiOptions {
    std::vector<WifiAccessPoint> access_points;
    WifiNetworkConfig network;
    std::string events;
};

// Allocated on first use and never deleted, so no destructor runs at exit.
WifiOptions& options() {
    static auto* parsed = new WifiOptions;
    return *parsed;
}

}  // namespace

bool wifi_options_parse(const std::string& option, const std::function<std::string()>& value, std::string* problem) {
    if (option == "--wifi-ap") {
        WifiAccessPoint access_point;
        *problem = wifi_access_point_parse(value(), &access_point);
        // Repeated options add up; a value that fails to parse adds nothing.
        if (problem->empty()) options().access_points.push_back(access_point);
    } else if (option == "--wifi-forward") {
        WifiForward forward{};
        *problem = wifi_forward_parse(value(), &forward);
        if (problem->empty()) options().network.forwards.push_back(forward);
    } else if (option == "--wifi-events") {
        options().events = value();
        std::vector<WifiScriptStep> steps;
        // Parsed here only to report a bad script early: the steps are dropped and the text is
        // kept for wifi_options_start. A second --wifi-events replaces the first.
        const std::string why = wifi_script_parse(options().events, &steps);
        if (!why.empty()) *problem = "--wifi-events: " + why;
    } else {
        return false;
    }
    // True even for a bad value; the caller has to look at the problem text as well.
    return true;
}

void wifi_options_add_host_service(const WifiHostService& service) { options().network.services.push_back(service); }

void wifi_options_configure(CoprocessorConfig* config) {
    uint8_t unique_id[kOtpUidSize];
    otp_read(kOtpUidAddress, unique_id, sizeof unique_id);
    const auto mac = wifi_radio_mac_from_board_id(unique_id, sizeof unique_id);
    wifi_radio_configure(options().access_points, mac);
    config->wifi_mac = wifi_radio_mac_text(mac);
}

bool wifi_options_start(std::string* problem) {
    if (!options().events.empty()) {
        *problem = wifi_radio_schedule(options().events, wifi_network_set_dhcp);
        if (!problem->empty()) return false;
    }
    // A script or host services alone do not start the network; one access point or one forward
    // does.
    if (options().access_points.empty() && options().network.forwards.empty()) return true;
    return wifi_network_start(options().network, problem);
}
