// Feeds arbitrary settings files to the USB network's settings reader: whatever it keeps must be a
// usable host name (1 to 63 characters).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "usb_network/usb_network_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    UsbNetworkSettingsValues values;
    usb_network_settings_parse(reinterpret_cast<const char*>(data), size, &values);
    const size_t length = strnlen(values.hostname, sizeof values.hostname);
    if (length == 0 || length > kUsbNetworkHostnameMax) abort();
    return 0;
}
