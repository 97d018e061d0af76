/*
 * Builds and reads Ethernet frames that carry one UDP datagram over IPv4, with 16-bit fields in
 * network byte order. Building lays out 14 bytes of Ethernet, 20 of IPv4 without options, 8 of UDP
 * and then the payload, and computes each checksum after the fields it covers. Reading checks the
 * lengths from the outside in before it copies the payload. No state is kept between calls.
 */
#include "models/usb_host/ip_frames.h"

#include <cstring>

namespace {

// Internet checksum: the one's complement of the sum of big-endian 16-bit words, with carries
// folded back in. `sum` lets the caller start from a pseudo header.
uint16_t checksum(const uint8_t* data, size_t size, uint32_t sum = 0) {
    for (size_t i = 0; i + 1 < size; i += 2) sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
    // An odd last byte counts as the high half of a word padded with zero.
    if (size & 1) sum += static_cast<uint32_t>(data[size - 1] << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

}  // namespace

std::vector<uint8_t> ip_frames_build_udp(const UdpDatagram& d) {
    const size_t udp_size = 8 + d.payload.size();
    std::vector<uint8_t> frame(14 + 20 + udp_size);
    uint8_t* p = frame.data();
    std::memcpy(p, d.destination_mac.data(), 6);
    std::memcpy(p + 6, d.source_mac.data(), 6);
    put16(p + 12, 0x0800);
    uint8_t* ip = p + 14;
    ip[0] = 0x45;
    put16(ip + 2, static_cast<uint16_t>(20 + udp_size));
    ip[8] = 64;
    ip[9] = 17;
    std::memcpy(ip + 12, d.source.data(), 4);
    std::memcpy(ip + 16, d.destination.data(), 4);
    // Has to follow the other header fields, while the checksum field itself is still zero.
    put16(ip + 10, checksum(ip, 20));
    uint8_t* udp = ip + 20;
    put16(udp, d.source_port);
    put16(udp + 2, d.destination_port);
    put16(udp + 4, static_cast<uint16_t>(udp_size));
    std::memcpy(udp + 8, d.payload.data(), d.payload.size());
    // Pseudo header sum, then the datagram.
    uint32_t sum = 17 + static_cast<uint32_t>(udp_size);
    // Bytes 12 to 19 of the IP header are the source and destination addresses.
    for (int i = 0; i < 8; i += 2) sum += static_cast<uint32_t>(ip[12 + i] << 8 | ip[13 + i]);
    uint16_t udp_sum = checksum(udp, udp_size, sum);
    // In UDP over IPv4 a zero field means no checksum, so a computed zero is sent as its equal,
    // 0xFFFF.
    put16(udp + 6, udp_sum == 0 ? 0xFFFF : udp_sum);
    return frame;
}

bool ip_frames_parse_udp(const std::vector<uint8_t>& frame, UdpDatagram* d) {
    if (frame.size() < 14 + 20 + 8 || get16(frame.data() + 12) != 0x0800) return false;
    const uint8_t* ip = frame.data() + 14;
    // The low four bits count 32-bit words: 0x45 gives 5 * 4 = 20 bytes. A larger value skips IP
    // options.
    const size_t header = static_cast<size_t>(ip[0] & 0x0F) * 4;
    const size_t total = get16(ip + 2);
    // The frame may be longer than the IP length says, as short Ethernet frames are padded, but
    // not shorter.
    if ((ip[0] >> 4) != 4 || ip[9] != 17 || header < 20 || total < header + 8 || 14 + total > frame.size()) return false;
    const uint8_t* udp = ip + header;
    std::memcpy(d->destination_mac.data(), frame.data(), 6);
    std::memcpy(d->source_mac.data(), frame.data() + 6, 6);
    std::memcpy(d->source.data(), ip + 12, 4);
    std::memcpy(d->destination.data(), ip + 16, 4);
    d->source_port = get16(udp);
    d->destination_port = get16(udp + 2);
    // The UDP length cannot reach past the IP datagram. When it is below 8 the call fails with the
    // addresses and ports already written to `d`.
    const size_t udp_size = std::min<size_t>(get16(udp + 4), total - header);
    if (udp_size < 8) return false;
    d->payload.assign(udp + 8, udp + udp_size);
    return true;
}
