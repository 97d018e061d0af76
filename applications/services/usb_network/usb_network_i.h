// Inside the USB network service.
#pragma once

#include "lwip/netif.h"
#include "usb_network/usb_network.h"
#include "usb_network/usb_network_dhcp.h"

struct UsbNetwork {
    struct netif netif;
    struct netif* added;
    UsbDhcpConfig dhcp;
    UsbDhcpEntry entries[kUsbNetworkDhcpEntries];
    char serial[33];
    char mac_text[13];
};

// On the TCP/IP thread: adds interface "EX" and starts its servers.
void usb_network_interface_setup(void* context);
// On the USB stack's task: one frame from the computer.
void usb_network_receive(const uint8_t* frame, size_t size, void* context);
