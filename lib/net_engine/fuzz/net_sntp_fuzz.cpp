// Fuzz target: datagrams a time server (or anyone who can reach the client's port) sends as an
// answer. The first 8 bytes are the transmit time of the request the client is waiting on, the
// next 8 the earliest acceptable time, the rest the datagram. Whatever the checks take must hold
// what they promise: a server answer to this request, with times not before the bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net_engine/net_sntp.h"

namespace {

uint64_t read64(const uint8_t* p) {
    uint64_t value = 0;
    for (int i = 0; i < 8; i++) value = value << 8 | p[i];
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 16) return 0;
    const NetSntpTimestamp transmit = read64(data);
    const uint64_t earliest_ms = read64(data + 8) % (4102444800000ull);  // up to 2100
    const uint8_t* packet = data + 16;
    const size_t packet_size = size - 16;
    NetSntpAnswer answer{};
    char reason[kNetSntpReasonSize];
    memset(reason, 'x', sizeof reason);
    const bool taken = net_sntp_parse_answer(packet, packet_size, transmit, earliest_ms, &answer, reason);
    if (memchr(reason, '\0', sizeof reason) == nullptr) abort();
    if (taken) {
        if (packet_size < kNetSntpPacketSize || (packet[0] & 7) != 4) abort();
        if (packet[1] == 0 || packet[1] > 15 || (packet[0] >> 6) == 3) abort();
        if (read64(packet + 24) != transmit || read64(packet + 40) == 0) abort();
        if (answer.transmit_ms < earliest_ms || reason[0] != '\0') abort();
    } else if (reason[0] == '\0') {
        abort();  // every refusal says why
    }
    // The request the client sends carries the time it was given, to the millisecond.
    uint8_t request[kNetSntpPacketSize];
    const uint64_t now_ms = read64(data + 8) % (4102444800000ull);
    net_sntp_build_request(request, net_sntp_timestamp_from_ms(now_ms));
    if (net_sntp_timestamp_to_ms(read64(request + 40)) != now_ms) abort();
    return 0;
}
