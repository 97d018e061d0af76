// The computer's DHCP client on the USB link (before slirp is told the address it got).
#include <cstring>

#include "models/usb_host/ip_frames.h"
#include "models/usb_host/usb_host.h"

namespace {

// Sent in both requests and compared in await_answer, so replies meant for other clients are
// passed over.
constexpr uint32_t kXid = 0x4B560001;

// Builds a BOOTP request with DHCP options. The null pointers leave out the requested address
// (option 50) and the server identifier (option 54), which a discover does not carry.
std::vector<uint8_t> bootp(const MacAddress& mac, uint8_t type, const Ip4Address* requested, const Ip4Address* server) {
    // 236 bytes of fixed header plus the 4-byte cookie; fields not set below stay zero.
    std::vector<uint8_t> message(240);
    message[0] = 1;
    message[1] = 1;
    message[2] = 6;
    message[4] = kXid >> 24;
    message[5] = (kXid >> 16) & 0xFF;
    message[6] = (kXid >> 8) & 0xFF;
    message[7] = kXid & 0xFF;
    message[10] = 0x80;  // answer by broadcast: this computer has no address yet
    std::memcpy(message.data() + 28, mac.data(), 6);
    const uint8_t cookie[4] = {0x63, 0x82, 0x53, 0x63};
    std::memcpy(message.data() + 236, cookie, 4);
    // Each option is a code, a length and its value, and 255 ends the list. Option 53 is the
    // message type.
    message.insert(message.end(), {53, 1, type});
    if (requested != nullptr) {
        message.insert(message.end(), {50, 4});
        message.insert(message.end(), requested->begin(), requested->end());
    }
    if (server != nullptr) {
        message.insert(message.end(), {54, 4});
        message.insert(message.end(), server->begin(), server->end());
    }
    message.push_back(255);
    return message;
}

std::vector<uint8_t> frame_of(const MacAddress& mac, std::vector<uint8_t> payload) {
    UdpDatagram datagram;
    datagram.source_mac = mac;
    datagram.destination_mac = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    datagram.destination = {255, 255, 255, 255};
    datagram.source_port = 68;
    datagram.destination_port = 67;
    datagram.payload = std::move(payload);
    return ip_frames_build_udp(datagram);
}

// Waits for the server's answer to this client; its message type, or 0.
uint8_t await_answer(UsbHost& host, UsbHostLease* lease, int timeout_ms) {
    std::vector<uint8_t> frame;
    // The timeout is given anew to each frame, so unrelated traffic lengthens the whole wait.
    while (host.receive_frame(&frame, timeout_ms)) {
        UdpDatagram datagram;
        if (!ip_frames_parse_udp(frame, &datagram) || datagram.destination_port != 68) continue;
        const auto& m = datagram.payload;
        // The size test comes first because the fixed fields and the options from offset 240 are
        // read without further checks. Operation 2 marks a reply.
        if (m.size() < 240 || m[0] != 2 || (static_cast<uint32_t>(m[4]) << 24 | m[5] << 16 | m[6] << 8 | m[7]) != kXid) continue;
        // Bytes 16 to 19 hold the address offered to the client. The lease is written before the
        // message type is known, so it may be changed even when take_lease returns false.
        std::memcpy(lease->address.data(), m.data() + 16, 4);
        uint8_t type = 0;
        // A pad byte (0) has no length byte, so it is stepped over alone. Other options advance by
        // 2 plus their length.
        for (size_t at = 240; at + 1 < m.size() && m[at] != 255;) {
            if (m[at] == 0) {
                ++at;
                continue;
            }
            const uint8_t code = m[at], length = m[at + 1];
            // An option that claims more bytes than the message holds ends the walk, and what was
            // read before it is kept.
            if (at + 2 + length > m.size()) break;
            const uint8_t* value = m.data() + at + 2;
            if (code == 53 && length == 1) type = value[0];
            if (code == 54 && length == 4) std::memcpy(lease->server.data(), value, 4);
            if (code == 1 && length == 4) std::memcpy(lease->netmask.data(), value, 4);
            // Big-endian seconds: 00 01 51 80 is 86400, one day.
            if (code == 51 && length == 4) lease->lease_time = static_cast<uint32_t>(value[0]) << 24 | value[1] << 16 | value[2] << 8 | value[3];
            if (code == 15) lease->domain.assign(reinterpret_cast<const char*>(value), length);
            at += 2 + length;
        }
        return type;
    }
    return 0;
}

}  // namespace

// Runs the four-step exchange: discover (1), offer (2), request (3), acknowledge (5). The request
// repeats the offered address and the server's identifier, and any other answer type or a timeout
// gives up without a retry.
bool UsbHost::take_lease(const std::array<uint8_t, 6>& mac, UsbHostLease* lease, int timeout_ms) {
    send_frame(frame_of(mac, bootp(mac, 1, nullptr, nullptr)));
    if (await_answer(*this, lease, timeout_ms) != 2) return false;
    const Ip4Address offered = lease->address;
    const Ip4Address server = lease->server;
    send_frame(frame_of(mac, bootp(mac, 3, &offered, &server)));
    return await_answer(*this, lease, timeout_ms) == 5;
}
