// --host-service: one program on the host for both networks, the USB computer's and Wi-Fi's.
#include "host_service_option.h"

#include "models/usb_host/usb_computer.h"
#include "wifi_options.h"

namespace {

// A host name: labels of letters, digits and hyphens joined by dots.
bool is_host_name(const std::string& name) {
    // The loop below looks only at each dot's right-hand neighbour, so a leading or trailing dot
    // has to be refused here.
    if (name.empty() || name.size() > 253 || name.front() == '.' || name.back() == '.') return false;
    for (size_t i = 0; i < name.size(); i++) {
        const char c = name[i];
        // A dot passes only if no other dot follows: "a..b" fails at index 1.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        (c == '.' && name[i + 1] != '.');
        if (!ok) return false;
    }
    return true;
}

}  // namespace

bool host_service_option_add(const std::string& text, std::string* problem) {
    // The first colon splits the text: "a.b:80=8080" gives name "a.b" and "80=8080" to parse.
    // Without a colon the name stays empty and is not checked, while ":80=8080" is refused for its
    // empty name.
    const size_t colon = text.find(':');
    const std::string name = colon == std::string::npos ? "" : text.substr(0, colon);
    if (colon != std::string::npos && !is_host_name(name)) {
        *problem = "--host-service: NAME is a host name (letters, digits, hyphens and dots)";
        return false;
    }
    UsbHostService service{};
    *problem = usb_host_service_parse(colon == std::string::npos ? text : text.substr(colon + 1), &service);
    // An empty problem means success; any parser message is replaced by one that shows the NAME
    // form too.
    if (!problem->empty()) {
        *problem = "--host-service takes [NAME:]PORT=HOST_PORT or [NAME:]PORT=HOST_PORT/udp";
        return false;
    }
    // Both networks are told only after every check has passed, so refused text adds no service to
    // either. Only the Wi-Fi side receives the name.
    usb_computer_add_host_service(service);
    wifi_options_add_host_service(WifiHostService{name, service.port, service.host_port, service.is_udp});
    return true;
}
