// The USB network interface: over its USB port the device is a network adapter (NCM) to a
// computer, which gets an address from the device's DHCP server and finds the device by mDNS.
#pragma once

#include <cstdint>

#define RECORD_USB_NETWORK "usb_network"

constexpr size_t kUsbNetworkDhcpEntries = 3;
constexpr uint32_t kUsbNetworkLeaseTime = 86400;

typedef struct UsbNetwork UsbNetwork;

// The service "USBSrv": sets the interface up and runs the USB stack for ever.
int32_t usb_srv(void* context);

// True when `addr` is one of the addresses the USB link's DHCP server hands out: requests from
// there come over USB.
bool usb_network_is_dhcp_addr(UsbNetwork* usb_network, const uint8_t addr[4]);
