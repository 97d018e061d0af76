// SNTPv4 client: one request to a time server and the checks its answer must pass before anyone
// sets a clock from it. An answer is taken only when it is a server answer (mode 4) to this very
// request (its originate time is our transmit time, it comes from the address asked), of stratum
// 1 to 15, from a synchronised server, with a transmit time that is set and not earlier than the
// caller's lower bound (the firmware's build date). Anything else is an error with a reason.
//
// The client is used by one thread; it waits on the datagram transport and never longer than
// kNetSntpAnswerTimeoutMs for an answer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net_engine/net_datagram.h"

constexpr size_t kNetSntpPacketSize = 48;
constexpr uint16_t kNetSntpPort = 123;
constexpr uint32_t kNetSntpAnswerTimeoutMs = 3000;
constexpr size_t kNetSntpReasonSize = 64;
// Host names of server addresses ("udp://" host ":" port) up to this length.
constexpr size_t kNetSntpHostMax = 63;

// An NTP timestamp: seconds since 1900 in the upper 32 bits, the fraction in the lower.
using NetSntpTimestamp = uint64_t;

struct NetSntpAnswer {
    uint64_t receive_ms;   // the server's receive time, milliseconds since 1970
    uint64_t transmit_ms;  // the server's transmit time, milliseconds since 1970
    uint8_t stratum;
};

enum NetSntpState : uint8_t {
    NetSntpStatePending,   // waiting for the answer
    NetSntpStateTime,      // a checked answer gave the time
    NetSntpStateError,     // refused answer, bad address or transport failure; see the reason
    NetSntpStateNoAnswer,  // nothing came within kNetSntpAnswerTimeoutMs
};

struct NetSntpClient;

#ifdef __cplusplus
extern "C" {
#endif

// ---- The wire format (pure; no clock, no transport) ---------------------------------------------

NetSntpTimestamp net_sntp_timestamp_from_ms(uint64_t unix_ms);
// Timestamps of the era that covers 1968 to 2104 (the upper half of the seconds in 1968-2036).
uint64_t net_sntp_timestamp_to_ms(NetSntpTimestamp timestamp);
// A client request (version 4, mode 3) carrying `transmit` as its transmit time.
void net_sntp_build_request(uint8_t packet[kNetSntpPacketSize], NetSntpTimestamp transmit);
// Checks an answer to the request that carried `transmit`. True with the answer's times, or false
// with the reason ("kiss-of-death RATE", "stratum 16", ...) in `reason`.
bool net_sntp_parse_answer(const uint8_t* data, size_t size, NetSntpTimestamp transmit, uint64_t earliest_ms,
                           NetSntpAnswer* answer, char reason[kNetSntpReasonSize]);
// "udp://host:port", "host:port" or "host" (port 123) into the host name and port; false when
// the text is none of these.
bool net_sntp_parse_server(const char* url, char host[kNetSntpHostMax + 1], uint16_t* port);

// ---- One request ---------------------------------------------------------------------------------

NetSntpClient* net_sntp_client_alloc(const NetDatagramTransport* transport);
void net_sntp_client_free(NetSntpClient* client);
// Resolves the server of `url` and sends the request, stamped with `now_ms` (the local clock, ms
// since 1970); answers earlier than `earliest_ms` are refused. Error state with a reason when the
// address is bad, the name does not resolve or the datagram cannot be sent.
NetSntpState net_sntp_client_request(NetSntpClient* client, const char* url, uint64_t now_ms, uint64_t earliest_ms);
// Waits up to `timeout_ms` for the answer while the request is pending; the state afterwards.
NetSntpState net_sntp_client_poll(NetSntpClient* client, uint32_t timeout_ms);
// Once the state is Time: the time at the moment the answer arrived, corrected by half the round
// trip the server did not account for (milliseconds since 1970).
uint64_t net_sntp_client_time_ms(const NetSntpClient* client);
// Once the state is Error: why.
const char* net_sntp_client_reason(const NetSntpClient* client);

#ifdef __cplusplus
}
#endif
