// Feeds arbitrary DHCP requests, as computers on the USB link send them, to the server's answer
// function. An input is a run of requests, each a 2-byte length and its bytes, so one run can take
// and release entries. Every answer must end within the reply, and an OFFER or ACK may only hand
// out an address of the table.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "usb_network/usb_network_dhcp.h"

namespace {

constexpr size_t kEntries = 3;
constexpr size_t kBootpFixedSize = 236;

bool address_in_table(const UsbDhcpEntry* entries, uint32_t address) {
    for (size_t i = 0; i < kEntries; ++i) {
        if (entries[i].addr.addr == address) return true;
    }
    return false;
}

void check_reply(const UsbDhcpEntry* entries, const uint8_t* reply) {
    if (reply[0] != 2) abort();
    size_t at = kBootpFixedSize + 4;
    uint8_t type = 0;
    while (reply[at] != 255) {
        if (at + 2 > kUsbDhcpReplySize || at + 2 + reply[at + 1] > kUsbDhcpReplySize) abort();
        if (reply[at] == 53) type = reply[at + 2];
        at += 2 + reply[at + 1];
        if (at >= kUsbDhcpReplySize) abort();
    }
    uint32_t yiaddr;
    std::memcpy(&yiaddr, reply + 16, 4);
    if ((type == 2 || type == 5) && !address_in_table(entries, yiaddr)) abort();
    if (type != 2 && type != 5 && type != 6) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    struct netif netif{};
    IP4_ADDR(ip_2_ip4(&netif.ip_addr), 10, 0, 4, 20);
    IP4_ADDR(ip_2_ip4(&netif.netmask), 255, 255, 255, 0);
    UsbDhcpEntry entries[kEntries];
    usb_dhcp_fill_entries(ip_2_ip4(&netif.ip_addr), ip_2_ip4(&netif.netmask), entries, kEntries, 86400);
    UsbDhcpConfig config{};
    config.netif = &netif;
    config.port = 67;
    config.domain = "usb";
    config.count = kEntries;
    config.entries = entries;

    while (size >= 2) {
        size_t length = static_cast<size_t>(data[0] | data[1] << 8);
        data += 2;
        size -= 2;
        if (length > size) length = size;
        if (length > kUsbDhcpRequestMax) length = kUsbDhcpRequestMax;
        // The server reads from a copy of exactly what arrived.
        uint8_t* request = static_cast<uint8_t*>(malloc(length == 0 ? 1 : length));
        std::memcpy(request, data, length);
        uint8_t reply[kUsbDhcpReplySize];
        if (usb_dhcp_answer(&config, request, length, reply)) check_reply(entries, reply);
        free(request);
        data += length;
        size -= length;
    }
    return 0;
}
