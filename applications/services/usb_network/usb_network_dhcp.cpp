// DISCOVER is answered with OFFER of the computer's entry (the first free one is given to a new
// MAC), REQUEST with ACK for the entry's address or NAK for any other.
#include "usb_network/usb_network_dhcp.h"

#include <cstring>

#include "lwip/pbuf.h"

namespace {

// Serves DHCP on the USB link from a caller-owned table in which an all-zero MAC marks a free
// entry. The table has to be filled before the server starts; starting binds the port and
// registers the receive callback. Each packet is then copied to the stack, judged and turned into
// a fixed-size reply, which is broadcast on the same interface. Lease times are told to the
// computer but not tracked here, so an entry becomes free again only through a RELEASE or a refill
// of the table.
constexpr size_t kBootpFixedSize = 236;
constexpr uint32_t kMagicCookie = 0x63825363;

enum : uint8_t {
    kOptionPad = 0,
    kOptionSubnetMask = 1,
    kOptionRouter = 3,
    kOptionDns = 6,
    kOptionDomain = 15,
    kOptionRequestedIp = 50,
    kOptionLeaseTime = 51,
    kOptionMessageType = 53,
    kOptionServerId = 54,
    kOptionEnd = 255,
};

enum : uint8_t { kDiscover = 1, kOffer = 2, kRequest = 3, kAck = 5, kNak = 6, kRelease = 7 };

// Finds option `code` in the options area; null when absent or malformed.
const uint8_t* find_option(const uint8_t* options, size_t size, uint8_t code, uint8_t* length) {
    size_t at = 0;
    while (at < size) {
        const uint8_t option = options[at];
        if (option == kOptionEnd) return nullptr;
        // Padding is a single byte with no length after it, so it cannot be skipped like other
        // options.
        if (option == kOptionPad) {
            ++at;
            continue;
        }
        // Both the length byte and the data it announces must lie inside the buffer. The caller's
        // length stays unchanged whenever null is returned.
        if (at + 1 >= size || at + 2 + options[at + 1] > size) return nullptr;
        if (option == code) {
            *length = options[at + 1];
            return options + at + 2;
        }
        // Code and length take two bytes: a message type option (53, 1, 3) moves the position by
        // 3.
        at += 2 + options[at + 1];
    }
    return nullptr;
}

UsbDhcpEntry* entry_of(UsbDhcpConfig* config, const uint8_t mac[6]) {
    for (size_t i = 0; i < config->count; ++i) {
        if (std::memcmp(config->entries[i].mac, mac, 6) == 0) return &config->entries[i];
    }
    return nullptr;
}

// Searching for the zero MAC finds the first entry without an owner, so addresses are given out in
// table order.
UsbDhcpEntry* free_entry(UsbDhcpConfig* config) {
    static constexpr uint8_t kNone[6] = {};
    return entry_of(config, kNone);
}

// Does no bounds check. The options of fixed size end at byte 273 at most, and the domain is
// checked by the caller.
void put_option(uint8_t* reply, size_t* at, uint8_t code, const void* data, uint8_t length) {
    reply[(*at)++] = code;
    reply[(*at)++] = length;
    std::memcpy(reply + *at, data, length);
    *at += length;
}

// Writes the reply into `reply` (kUsbDhcpReplySize bytes); false when it would not fit.
bool build_reply(const UsbDhcpConfig* config, const uint8_t* request, uint8_t type, const UsbDhcpEntry* entry,
                 uint8_t* reply) {
    // Zeroes the fields not set below as well as the padding after the end option, so no stack
    // contents are sent.
    std::memset(reply, 0, kUsbDhcpReplySize);
    reply[0] = 2;  // BOOTREPLY
    reply[1] = 1;
    reply[2] = 6;
    // The computer matches a reply to its request by this transaction number.
    std::memcpy(reply + 4, request + 4, 4);     // xid
    std::memcpy(reply + 10, request + 10, 2);   // flags
    std::memcpy(reply + 24, request + 24, 4);   // giaddr
    std::memcpy(reply + 28, request + 28, 16);  // chaddr
    const ip4_addr_t* own = netif_ip4_addr(config->netif);
    // A NAK carries neither an address nor lease data, only its type and the server's identity.
    if (type != kNak) {
        std::memcpy(reply + 16, &entry->addr.addr, 4);  // yiaddr
        std::memcpy(reply + 20, &own->addr, 4);         // siaddr
    }
    const uint32_t cookie = lwip_htonl(kMagicCookie);
    std::memcpy(reply + kBootpFixedSize, &cookie, 4);
    size_t at = kBootpFixedSize + 4;
    put_option(reply, &at, kOptionMessageType, &type, 1);
    put_option(reply, &at, kOptionServerId, &own->addr, 4);
    if (type != kNak) {
        // The lease is held in host order and must be swapped; addresses are already in network
        // order and are copied as they are.
        const uint32_t lease = lwip_htonl(entry->lease_time);
        put_option(reply, &at, kOptionLeaseTime, &lease, 4);
        put_option(reply, &at, kOptionSubnetMask, &netif_ip4_netmask(config->netif)->addr, 4);
        // A zero router or name server is not offered: the computer must not route through USB.
        if (!ip4_addr_isany_val(config->router)) put_option(reply, &at, kOptionRouter, &config->router.addr, 4);
        if (!ip4_addr_isany_val(config->dns)) put_option(reply, &at, kOptionDns, &config->dns.addr, 4);
        if (config->domain != nullptr) {
            const size_t length = std::strlen(config->domain);
            // The extra byte is for the end option. With router and name server present, 273 + 2 +
            // 24 + 1 = 300, so a domain may have 24 characters; without both, 36.
            if (length > UINT8_MAX || at + 2 + length + 1 > kUsbDhcpReplySize) return false;
            put_option(reply, &at, kOptionDomain, config->domain, static_cast<uint8_t>(length));
        }
    }
    reply[at++] = kOptionEnd;
    return true;
}

void send_reply(UsbDhcpConfig* config, const uint8_t* reply) {
    struct pbuf* p = pbuf_alloc(PBUF_TRANSPORT, kUsbDhcpReplySize, PBUF_RAM);
    // Without memory the reply is dropped; DHCP clients repeat unanswered requests.
    if (p == nullptr) return;
    std::memcpy(p->payload, reply, kUsbDhcpReplySize);
    ip_addr_t broadcast;
    // The computer may not have an address yet, so the reply goes to everyone on the link. Naming
    // the interface is needed because a broadcast address does not select one.
    ip_addr_set_ip4_u32(&broadcast, IPADDR_BROADCAST);
    udp_sendto_if(config->pcb, p, &broadcast, 68, config->netif);
    // Sending leaves the buffer with the caller, so it is freed whether or not the send worked.
    pbuf_free(p);
}

void on_request(void* context, struct udp_pcb*, struct pbuf* p, const ip_addr_t*, u16_t) {
    auto* config = static_cast<UsbDhcpConfig*>(context);
    uint8_t request[kUsbDhcpRequestMax];
    // Gathers a packet that may be spread over chained buffers; anything beyond 576 bytes is cut
    // off. The callback owns the packet and has to free it.
    const size_t size = pbuf_copy_partial(p, request, sizeof request, 0);
    pbuf_free(p);
    uint8_t reply[kUsbDhcpReplySize];
    if (usb_dhcp_answer(config, request, size, reply)) send_reply(config, reply);
}

}  // namespace

bool usb_dhcp_answer(UsbDhcpConfig* config, const uint8_t* request, size_t size, uint8_t* reply) {
    // At least 240 bytes are needed to reach the options. The three bytes select a request from an
    // Ethernet client with a 6-byte address.
    if (size < kBootpFixedSize + 4 || request[0] != 1 || request[1] != 1 || request[2] != 6) return false;
    uint32_t cookie;
    // Copied rather than read through a cast, since the request need not be aligned.
    std::memcpy(&cookie, request + kBootpFixedSize, 4);
    if (lwip_ntohl(cookie) != kMagicCookie) return false;
    const uint8_t* options = request + kBootpFixedSize + 4;
    const size_t options_size = size - kBootpFixedSize - 4;
    uint8_t length = 0;
    const uint8_t* type = find_option(options, options_size, kOptionMessageType, &length);
    if (type == nullptr || length != 1) return false;
    const uint8_t* mac = request + 28;

    UsbDhcpEntry* entry = entry_of(config, mac);
    switch (*type) {
    case kDiscover:
        // A computer that asks again keeps its entry, so repeated DISCOVERs do not use up the
        // table.
        if (entry == nullptr) entry = free_entry(config);
        if (entry == nullptr) return false;  // every address is taken
        // The entry is taken at the offer already, so two computers asking in turn are not offered
        // the same one.
        std::memcpy(entry->mac, mac, 6);
        return build_reply(config, request, kOffer, entry, reply);
    case kRequest: {
        // Without an earlier DISCOVER there is no entry to compare with, and the request gets no
        // answer, not even a NAK.
        if (entry == nullptr) return false;
        ip4_addr_t wanted;
        const uint8_t* requested = find_option(options, options_size, kOptionRequestedIp, &length);
        if (requested != nullptr && length == 4) std::memcpy(&wanted.addr, requested, 4);
        else std::memcpy(&wanted.addr, request + 12, 4);  // ciaddr of a renewal
        return build_reply(config, request, ip4_addr_cmp(&wanted, &entry->addr) ? kAck : kNak, entry, reply);
    }
    case kRelease:
        // Clears only the owner; address and lease time stay for the next computer.
        if (entry != nullptr) std::memset(entry->mac, 0, 6);
        return false;
    default:
        return false;
    }
}

void usb_dhcp_fill_entries(const ip4_addr_t* device, const ip4_addr_t* netmask, UsbDhcpEntry* entries, size_t count,
                           uint32_t lease_time) {
    // Converted to host order so that the last octet is the low byte and can be counted up.
    const uint32_t own = lwip_ntohl(ip4_addr_get_u32(device));
    const uint32_t mask = lwip_ntohl(ip4_addr_get_u32(netmask));
    size_t filled = 0;
    // Steps 1 to 255 visit every other last octet once and stop before returning to the device's
    // own.
    for (uint32_t step = 1; step < 256 && filled < count; ++step) {
        const uint32_t last = ((own & 0xFF) + step) & 0xFF;
        const uint32_t candidate = (own & 0xFFFFFF00u) | last;
        const uint32_t host = candidate & ~mask;
        // For device .125 with mask .128, ~mask is 127: .126 passes, .127 is the broadcast, .128
        // to .255 differ in the network part, .0 is skipped, and .1 follows. A last octet of 0 is
        // refused even where a wider mask would allow it.
        if (last == 0 || host == 0 || host == (~mask) || (candidate & mask) != (own & mask)) continue;
        UsbDhcpEntry& entry = entries[filled++];
        std::memset(entry.mac, 0, sizeof entry.mac);
        ip4_addr_set_u32(&entry.addr, lwip_htonl(candidate));
        entry.lease_time = lease_time;
    }
    // Entries left over in a small subnet are zeroed whole, so a zero address shows that none was
    // available.
    for (; filled < count; ++filled) {
        std::memset(&entries[filled], 0, sizeof entries[filled]);
    }
}

bool usb_dhcp_start(UsbDhcpConfig* config) {
    // A control block from an earlier call is reused, so the field must be null before the first
    // start.
    if (config->pcb == nullptr) config->pcb = udp_new();
    if (config->pcb == nullptr) return false;
    // Limits the server to packets of this interface, so other networks of the device get no
    // answers from it.
    udp_bind_netif(config->pcb, config->netif);
    if (udp_bind(config->pcb, IP_ADDR_ANY, config->port) != ERR_OK) return false;
    // lwIP keeps the config pointer for the callback, so config and its entries must live as long
    // as the control block.
    udp_recv(config->pcb, on_request, config);
    return true;
}
