// The USB device controller of the simulated board: the device end of the cable model. Bus events
// queue in the model and are handed to the firmware by the controller's interrupt.
#include "dexi_hal/usb_device.h"

#include <cstring>

#include "dexi/core/check.h"
#include "dexi_hal/version.h"
#include "kernel/machine.h"
#include "models/usb_host/usb_port.h"

namespace {

constexpr int kIrqOtgHs = 73;

DexiHalUsbEventCallback event_callback;
void* event_context;

void otg_interrupt(void*) {
    UsbBusEvent bus_event;
    while (board_usb_port().device_take_event(&bus_event)) {
        DexiHalUsbEvent event{};
        event.type = static_cast<DexiHalUsbEventType>(bus_event.type);
        std::memcpy(event.setup, bus_event.setup, sizeof event.setup);
        event.endpoint = bus_event.endpoint;
        event.length = bus_event.length;
        if (event_callback != nullptr) event_callback(&event, event_context);
    }
}

}  // namespace

void dexi_hal_usb_device_init(DexiHalUsbEventCallback callback, void* context) {
    dexi_check(callback != nullptr);
    event_callback = callback;
    event_context = context;
    board_usb_port().device_set_irq(kIrqOtgHs);
    machine_irq_register(kIrqOtgHs, "OTG_HS", otg_interrupt, nullptr);
}

void dexi_hal_usb_device_connect(bool connected) { board_usb_port().device_connect(connected); }

void dexi_hal_usb_device_set_address(uint8_t address) { board_usb_port().device_set_address(address); }

bool dexi_hal_usb_device_is_high_speed(void) { return true; }

void dexi_hal_usb_device_transfer(uint8_t endpoint, void* buffer, uint32_t length) {
    dexi_check(length == 0 || buffer != nullptr);
    board_usb_port().device_transfer(endpoint, buffer, length);
}

void dexi_hal_usb_device_stall(uint8_t endpoint) { board_usb_port().device_stall(endpoint); }

void dexi_hal_usb_device_close_endpoints(void) { board_usb_port().device_close_endpoints(); }

// The board's identity: OTP1's USB MAC when the factory programmed it, else the one derived from
// the unique id; the unique id as the identity presents it.
void dexi_hal_usb_device_get_mac_address(uint8_t mac[6]) {
    std::memcpy(mac, dexi_hal_version_get_usb_mac(), kDexiHalVersionMacSize);
}

void dexi_hal_usb_device_get_unique_id(uint8_t uid[12]) {
    std::memcpy(uid, dexi_hal_version_uid(), kDexiHalVersionUidSize);
}
