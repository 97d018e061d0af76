// Ethernet frames with IPv4 and UDP, as the computer model builds and reads them for its DHCP
// client (and tests for their own queries).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

using MacAddress = std::array<uint8_t, 6>;
using Ip4Address = std::array<uint8_t, 4>;

struct UdpDatagram {
    MacAddress source_mac{};
    MacAddress destination_mac{};
    Ip4Address source{};
    Ip4Address destination{};
    uint16_t source_port = 0;
    uint16_t destination_port = 0;
    std::vector<uint8_t> payload;
};

std::vector<uint8_t> ip_frames_build_udp(const UdpDatagram& datagram);
// False when the frame is not an IPv4 UDP datagram.
bool ip_frames_parse_udp(const std::vector<uint8_t>& frame, UdpDatagram* datagram);
