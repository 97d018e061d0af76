/*
 * Collects the parsed forwards while options are read, then hands the whole list to the USB
 * computer model in one call, so every forward must be added before the start.
 */
#include "forward_option.h"

#include <vector>

#include "models/usb_host/usb_computer.h"

namespace {

std::vector<UsbForward> forwards;

}  // namespace

bool forward_option_add(const std::string& text, std::string* problem) {
    UsbForward forward{};
    *problem = usb_forward_parse(text, &forward);
    if (!problem->empty()) return false;
    forwards.push_back(forward);
    return true;
}

bool forward_option_start(std::string* problem, void (*on_listen_failure)(const std::string& problem)) {
    // Host services alone also need the computer, even with no forwards.
    if (forwards.empty() && !usb_computer_has_host_services()) return true;
    usb_computer_start(forwards, problem, on_listen_failure);
    return problem->empty();
}
