// The service: settings, then the interface on the TCP/IP thread, then the USB stack for ever.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "dexi/core/record.h"
#include "dexi/core/thread.h"
#include "dexi_hal/usb_device.h"
#include "lwip/tcpip.h"
#include "network/network.h"
#include "storage/storage.h"
#include "usb_network/usb_network_i.h"
#include "usb_network/usb_network_settings.h"
#include "usb_network/usb_stack.h"

namespace {

void hex(const uint8_t* bytes, size_t count, char* out) {
    // Each step writes two digits and a terminator that the next step overwrites, so `out` needs 2
    // * count + 1 bytes: 13 for a MAC address, 25 for the 12-byte unique id.
    for (size_t i = 0; i < count; ++i) std::snprintf(out + 2 * i, 3, "%02X", bytes[i]);
}

// Static because the USB stack keeps the pointer it is given.
UsbStackIdentity identity;

}  // namespace

bool usb_network_is_dhcp_addr(UsbNetwork* usb_network, const uint8_t addr[4]) {
    if (usb_network == nullptr || addr == nullptr) return false;
    uint32_t value;
    std::memcpy(&value, addr, 4);
    for (const UsbDhcpEntry& entry : usb_network->entries) {
        if (entry.addr.addr != 0 && entry.addr.addr == value) return true;
    }
    return false;
}

int32_t usb_srv(void*) {
    auto* storage = static_cast<Storage*>(dexi_record_open(RECORD_STORAGE));
    usb_network_settings_load(storage);
    dexi_record_close(RECORD_STORAGE);
    dexi_record_open(RECORD_NETWORK);

    auto* usb_network = new (malloc(sizeof(UsbNetwork))) UsbNetwork{};
    uint8_t uid[12];
    dexi_hal_usb_device_get_unique_id(uid);
    hex(uid, sizeof uid, usb_network->serial);
    hex(usb_network_settings_get_mac_address(), 6, usb_network->mac_text);
    // This only queues the setup, which may still be pending when the record appears and the USB
    // stack starts; usb_network_receive drops frames until then. The settings must be loaded
    // before this point.
    tcpip_callback(usb_network_interface_setup, usb_network);
    dexi_record_create(RECORD_USB_NETWORK, usb_network);

    identity = UsbStackIdentity{usb_network->serial, usb_network->mac_text, usb_network_settings_get_hostname()};
    usb_stack_init(&identity, usb_network_receive, usb_network);
    dexi_thread_set_current_priority(DexiThreadPriorityHigh);
    usb_stack_task_loop();
}
