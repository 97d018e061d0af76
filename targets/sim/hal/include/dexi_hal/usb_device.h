// The USB device controller (OTG_HS in device role, high speed). Transfers are armed per endpoint
// and complete in interrupt context; bus events (reset, set-up packet, suspend, resume) arrive the
// same way. Endpoint addresses carry the direction bit (0x80 = IN).
#pragma once

#include <cstddef>
#include <cstdint>

enum DexiHalUsbEventType : uint8_t {
    DexiHalUsbEventTypeReset = 0,
    DexiHalUsbEventTypeSetup = 1,
    DexiHalUsbEventTypeTransferComplete = 2,
    DexiHalUsbEventTypeSuspend = 3,
    DexiHalUsbEventTypeResume = 4,
};

typedef struct {
    DexiHalUsbEventType type;
    uint8_t setup[8];   // Setup
    uint8_t endpoint;   // TransferComplete
    uint32_t length;    // TransferComplete: bytes moved
} DexiHalUsbEvent;

// Runs in interrupt context, once per event.
typedef void (*DexiHalUsbEventCallback)(const DexiHalUsbEvent* event, void* context);

// Routes the controller's interrupt to `callback`.
void dexi_hal_usb_device_init(DexiHalUsbEventCallback callback, void* context);
// Pulls up (or releases) the data line: the host sees the device attach.
void dexi_hal_usb_device_connect(bool connected);
void dexi_hal_usb_device_set_address(uint8_t address);
bool dexi_hal_usb_device_is_high_speed(void);
// Arms one transfer of `length` bytes (0 for a zero-length packet). IN data is copied at once;
// an OUT buffer must stay valid until its completion.
void dexi_hal_usb_device_transfer(uint8_t endpoint, void* buffer, uint32_t length);
void dexi_hal_usb_device_stall(uint8_t endpoint);
// Drops every armed transfer except those of endpoint 0.
void dexi_hal_usb_device_close_endpoints(void);

// The board's identity as USB shows it: the MAC address given to the computer for the network
// adapter, and the microcontroller's 96-bit unique id.
void dexi_hal_usb_device_get_mac_address(uint8_t mac[6]);
void dexi_hal_usb_device_get_unique_id(uint8_t uid[12]);
