// The SNTP wire format: building a request and checking an answer (RFC 4330 layout, big-endian
// fields at fixed offsets). Pure functions: no clock, no transport, so the fuzz target runs them
// alone.
#include <cstdio>
#include <cstring>

#include "net_engine/net_sntp.h"

namespace {

// Offsets of the 48-byte packet.
constexpr size_t kOffsetFlags = 0;  // leap indicator (2 bits), version (3), mode (3)
constexpr size_t kOffsetStratum = 1;
// With stratum 0 these four bytes hold the kiss code instead of a reference, and that is the only
// case in which they are read here.
constexpr size_t kOffsetReferenceId = 12;
// In an answer this holds the transmit time of the request, copied back by the server, which ties
// the answer to its request.
constexpr size_t kOffsetOriginate = 24;
constexpr size_t kOffsetReceive = 32;
constexpr size_t kOffsetTransmit = 40;

constexpr uint8_t kModeClient = 3;
constexpr uint8_t kModeServer = 4;
constexpr uint8_t kVersion = 4;
constexpr uint8_t kLeapUnsynchronised = 3;
constexpr uint8_t kStratumMax = 15;

// 1970-01-01 in seconds since 1900.
constexpr uint64_t kUnixEpochInNtpSeconds = 2208988800ull;

// Assembles the value byte by byte, most significant first, so neither the host's byte order nor
// the alignment of p matters. The caller must have checked that eight bytes are there.
uint64_t get64(const uint8_t* p) {
    uint64_t value = 0;
    for (int i = 0; i < 8; i++) value = value << 8 | p[i];
    return value;
}

// The inverse of get64: fills from the last byte backwards, taking the low byte of the value each
// time.
void put64(uint8_t* p, uint64_t value) {
    for (int i = 7; i >= 0; i--) {
        p[i] = uint8_t(value);
        value >>= 8;
    }
}

// Compares ASCII ranges directly, so the result does not depend on the locale. Underscores,
// slashes and brackets are refused, which also keeps out bracketed IPv6 addresses.
bool is_host_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// A kiss code is four printable ASCII letters; anything else is shown in hex.
void describe_kiss(const uint8_t* code, char reason[kNetSntpReasonSize]) {
    bool printable = true;
    for (int i = 0; i < 4; i++) printable = printable && code[i] >= 0x20 && code[i] < 0x7F;
    if (printable) {
        snprintf(reason, kNetSntpReasonSize, "kiss-of-death %c%c%c%c", code[0], code[1], code[2], code[3]);
    } else {
        snprintf(reason, kNetSntpReasonSize, "kiss-of-death 0x%02X%02X%02X%02X", code[0], code[1], code[2], code[3]);
    }
}

}  // namespace

NetSntpTimestamp net_sntp_timestamp_from_ms(uint64_t unix_ms) {
    // The mask drops the era, so the seconds wrap to 0 in February 2036; net_sntp_timestamp_to_ms
    // puts the era back.
    const uint64_t seconds = (unix_ms / 1000 + kUnixEpochInNtpSeconds) & 0xFFFFFFFFull;
    // Rounded up, so that converting back gives the same millisecond.
    const uint64_t fraction = ((unix_ms % 1000) * (1ull << 32) + 999) / 1000;
    // The fraction stays below 2^32 even for 999 ms, so it cannot spill into the seconds. For 1 ms
    // it is 4294968, which converts back to 1; rounded down to 4294967 it would come back as 0.
    return seconds << 32 | fraction;
}

uint64_t net_sntp_timestamp_to_ms(NetSntpTimestamp timestamp) {
    uint64_t seconds = timestamp >> 32;
    if (seconds < 0x80000000ull) seconds += 1ull << 32;  // era 1: from 2036-02-07 on
    // Seconds from 1968 up to the end of 1969 have no unsigned Unix time; without this the
    // subtraction below would wrap to a huge value.
    if (seconds < kUnixEpochInNtpSeconds) return 0;
    const uint64_t fraction_ms = ((timestamp & 0xFFFFFFFFull) * 1000) >> 32;
    return (seconds - kUnixEpochInNtpSeconds) * 1000 + fraction_ms;
}

void net_sntp_build_request(uint8_t packet[kNetSntpPacketSize], NetSntpTimestamp transmit) {
    memset(packet, 0, kNetSntpPacketSize);
    // The byte is 4 << 3 | 3 = 0x23, with the leap bits left at 0.
    packet[kOffsetFlags] = uint8_t(kVersion << 3 | kModeClient);
    put64(packet + kOffsetTransmit, transmit);
}

// Checks run from the packet's form to its content, and the first failure sets the reason. The
// answer is complete only when the result is true: a refusal for an early time has already written
// transmit_ms. On success the reason is an empty string.
bool net_sntp_parse_answer(const uint8_t* data, size_t size, NetSntpTimestamp transmit, uint64_t earliest_ms,
                           NetSntpAnswer* answer, char reason[kNetSntpReasonSize]) {
    reason[0] = '\0';
    // Longer datagrams pass, and whatever follows the first 48 bytes is ignored.
    if (size < kNetSntpPacketSize) {
        snprintf(reason, kNetSntpReasonSize, "answer of %zu bytes", size);
        return false;
    }
    const uint8_t mode = data[kOffsetFlags] & 7;
    const uint8_t leap = data[kOffsetFlags] >> 6;
    const uint8_t stratum = data[kOffsetStratum];
    if (mode != kModeServer) {
        snprintf(reason, kNetSntpReasonSize, "not a server answer (mode %u)", mode);
        return false;
    }
    // The originate time first: an answer to another request says nothing about this server.
    if (get64(data + kOffsetOriginate) != transmit) {
        snprintf(reason, kNetSntpReasonSize, "answer to another request");
        return false;
    }
    // Tested before the leap indicator, because a kiss-of-death packet usually also says
    // unsynchronised and the more telling kiss code would be lost.
    if (stratum == 0) {
        describe_kiss(data + kOffsetReferenceId, reason);
        return false;
    }
    if (stratum > kStratumMax) {
        snprintf(reason, kNetSntpReasonSize, "stratum %u", stratum);
        return false;
    }
    if (leap == kLeapUnsynchronised) {
        snprintf(reason, kNetSntpReasonSize, "server not synchronised");
        return false;
    }
    const NetSntpTimestamp server_transmit = get64(data + kOffsetTransmit);
    // Zero means not set. It has to be caught before conversion, since net_sntp_timestamp_to_ms
    // would read it as the start of era 1 in 2036, which could well pass the lower bound.
    if (server_transmit == 0) {
        snprintf(reason, kNetSntpReasonSize, "no transmit time");
        return false;
    }
    answer->transmit_ms = net_sntp_timestamp_to_ms(server_transmit);
    if (answer->transmit_ms < earliest_ms) {
        snprintf(reason, kNetSntpReasonSize, "time before the firmware's build date");
        return false;
    }
    const NetSntpTimestamp server_receive = get64(data + kOffsetReceive);
    // A server that leaves its receive time out is taken as answering at once.
    answer->receive_ms = server_receive == 0 ? answer->transmit_ms : net_sntp_timestamp_to_ms(server_receive);
    answer->stratum = stratum;
    return true;
}

// Copies the host while checking it, so after a false result the host may be partly written and
// unterminated, and the port may already hold the default. Use both only when the result is true.
bool net_sntp_parse_server(const char* url, char host[kNetSntpHostMax + 1], uint16_t* port) {
    static const char kScheme[] = "udp://";
    if (strncmp(url, kScheme, sizeof kScheme - 1) == 0) url += sizeof kScheme - 1;
    size_t length = 0;
    while (url[length] != '\0' && url[length] != ':') {
        // A 64th character is refused rather than cut off, which keeps the last byte of the buffer
        // for the terminator.
        if (!is_host_character(url[length]) || length == kNetSntpHostMax) return false;
        host[length] = url[length];
        length++;
    }
    if (length == 0) return false;
    host[length] = '\0';
    *port = kNetSntpPort;
    if (url[length] == '\0') return true;
    const char* digits = url + length + 1;
    unsigned long value = 0;
    size_t count = 0;
    for (; digits[count] != '\0'; count++) {
        // At most five digits are taken, so the value never exceeds 99999 and cannot overflow
        // before the range check. Leading zeros count as digits: "00123" is port 123, "000123" is
        // refused.
        if (digits[count] < '0' || digits[count] > '9' || count == 5) return false;
        value = value * 10 + unsigned(digits[count] - '0');
    }
    // A count of zero is the text "host:" with nothing after the colon.
    if (count == 0 || value == 0 || value > 65535) return false;
    *port = uint16_t(value);
    return true;
}
