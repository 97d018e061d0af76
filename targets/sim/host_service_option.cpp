#include "host_service_option.h"

#include "models/usb_host/usb_computer.h"

bool host_service_option_add(const std::string& text, std::string* problem) {
    UsbHostService service{};
    *problem = usb_host_service_parse(text, &service);
    if (!problem->empty()) return false;
    usb_computer_add_host_service(service);
    return true;
}
