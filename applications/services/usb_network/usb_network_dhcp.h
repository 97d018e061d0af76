// The small DHCP server of the USB link: a fixed table of addresses, each given to the first
// computer (by MAC address) that asks, for a fixed lease time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lwip/ip4_addr.h"
#include "lwip/netif.h"
#include "lwip/udp.h"

// Requests are read up to this size (a BOOTP message's classic limit); replies are this size.
constexpr size_t kUsbDhcpRequestMax = 576;
constexpr size_t kUsbDhcpReplySize = 300;

struct UsbDhcpEntry {
    uint8_t mac[6];
    ip4_addr_t addr;
    uint32_t lease_time;
};

struct UsbDhcpConfig {
    struct netif* netif;
    ip4_addr_t router;
    uint16_t port;
    ip4_addr_t dns;
    const char* domain;
    size_t count;
    UsbDhcpEntry* entries;
    struct udp_pcb* pcb;
};

// The addresses handed out: the `count` values after the device's own last octet, in order and
// wrapping, within the device's first three octets, skipping 0, the device's own value and the
// network and broadcast addresses of `netmask` (and anything outside the device's subnet).
void usb_dhcp_fill_entries(const ip4_addr_t* device, const ip4_addr_t* netmask, UsbDhcpEntry* entries, size_t count,
                           uint32_t lease_time);

// Answers one request of a computer (`size` bytes as received): writes the OFFER, ACK or NAK into
// `reply` (kUsbDhcpReplySize bytes) and returns true, or false when the request gets no answer
// (malformed, not for this server, a RELEASE, or no free address). Takes an entry for a new MAC.
bool usb_dhcp_answer(UsbDhcpConfig* config, const uint8_t* request, size_t size, uint8_t* reply);

// On the TCP/IP thread. False when the server could not start (the port is taken).
bool usb_dhcp_start(UsbDhcpConfig* config);
