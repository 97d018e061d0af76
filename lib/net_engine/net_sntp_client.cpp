// One SNTP request over the datagram transport: resolve, send, wait for the answer (at most
// kNetSntpAnswerTimeoutMs), check it and work out the time. Runs on the caller's thread; the
// answer limit is measured in kernel ticks.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dexi/core/check.h"
#include "dexi/core/kernel.h"
#include "net_engine/net_sntp.h"

// Carries one request at a time from address text to a corrected time, with all progress kept in
// this struct. A request resolves the server, opens a socket, notes the clock and the tick, and
// sends; polling then waits on that socket and hands the first datagram to the checks. The socket
// is open only while a request is in flight, and every outcome closes it, after which the client
// can be used for another request. The state tells which result may be read: the time after
// success, the reason after an error.
struct NetSntpClient {
    NetDatagramTransport transport;
    int fd;
    NetSntpState state;
    NetAddr server;
    NetSntpTimestamp transmit;
    uint64_t sent_ms;        // the local clock when the request left
    // Elapsed time is the unsigned difference from this tick, so it stays right when the tick
    // counter wraps. The local clock is not read again, and setting it meanwhile does not disturb
    // the measurement.
    uint32_t sent_tick;
    uint64_t earliest_ms;
    uint64_t time_ms;
    char reason[kNetSntpReasonSize];
};

namespace {

// Returns the new state so that callers can fail and return in one statement. It leaves the socket
// alone; whoever has one open closes it first.
NetSntpState fail(NetSntpClient* client, const char* reason) {
    snprintf(client->reason, sizeof client->reason, "%s", reason);
    client->state = NetSntpStateError;
    return client->state;
}

// May be called repeatedly: the descriptor becomes -1 after closing, and a negative one is
// skipped.
void close_socket(NetSntpClient* client) {
    if (client->fd < 0) return;
    client->transport.ops->close(client->transport.ctx, client->fd);
    client->fd = -1;
}

// Compares the fields one by one, since padding in the struct could differ between equal
// addresses.
bool same_address(const NetAddr& a, const NetAddr& b) {
    return memcmp(a.ip, b.ip, sizeof a.ip) == 0 && a.port == b.port;
}

// Local clock at the answer is the send time plus the ticks since; the server's two times give
// the offset as in RFC 4330: ((T2 - T1) + (T3 - T4)) / 2.
void take_answer(NetSntpClient* client, const NetSntpAnswer& answer, uint32_t elapsed_ms) {
    const int64_t t1 = int64_t(client->sent_ms);
    const int64_t t4 = t1 + int64_t(elapsed_ms);
    // Signed, because the local clock may be ahead of the server. Sent at 1000, answered after 100
    // ms, with server times 5040 and 5060: (4040 + 3960) / 2 = 4000, so the time is 1100 + 4000 =
    // 5100.
    const int64_t offset = ((int64_t(answer.receive_ms) - t1) + (int64_t(answer.transmit_ms) - t4)) / 2;
    client->time_ms = uint64_t(t4 + offset);
    client->state = NetSntpStateTime;
}

void read_answer(NetSntpClient* client) {
    uint8_t packet[kNetSntpPacketSize * 2];
    NetAddr from{};
    const long size = client->transport.ops->recv_from(client->transport.ctx, client->fd, &from, packet, sizeof packet);
    // Nothing to read after all: the socket stays open and the state pending, so a later poll can
    // try again.
    if (size == NetIoWouldBlock) return;
    // Taken before any checking, so that the work below does not count as travel time.
    const uint32_t elapsed_ms = dexi_get_tick() - client->sent_tick;
    // One datagram decides the request, good or bad. Even an answer from another address ends it
    // with an error instead of waiting for the next.
    close_socket(client);
    if (size < 0) {
        fail(client, "receive failed");
        return;
    }
    if (!same_address(from, client->server)) {
        char reason[kNetSntpReasonSize];
        snprintf(reason, sizeof reason, "answer from %u.%u.%u.%u:%u, not the server asked", from.ip[0], from.ip[1],
                 from.ip[2], from.ip[3], from.port);
        fail(client, reason);
        return;
    }
    NetSntpAnswer answer{};
    // The parser writes its reason straight into the client, so only the state is left to set.
    if (!net_sntp_parse_answer(packet, size_t(size), client->transmit, client->earliest_ms, &answer, client->reason)) {
        client->state = NetSntpStateError;
        return;
    }
    take_answer(client, answer, elapsed_ms);
}

}  // namespace

NetSntpClient* net_sntp_client_alloc(const NetDatagramTransport* transport) {
    dexi_check(transport != nullptr && transport->ops != nullptr);
    auto* client = static_cast<NetSntpClient*>(calloc(1, sizeof(NetSntpClient)));
    // The struct is copied, but the operations and context it points to must outlive the client.
    client->transport = *transport;
    // Zeroed memory would mean descriptor 0, which counts as an open socket here.
    client->fd = -1;
    client->state = NetSntpStatePending;
    return client;
}

void net_sntp_client_free(NetSntpClient* client) {
    dexi_check(client != nullptr);
    close_socket(client);
    free(client);
}

// The previous request must have ended, which the check on the descriptor enforces; otherwise its
// socket would be lost.
NetSntpState net_sntp_client_request(NetSntpClient* client, const char* url, uint64_t now_ms, uint64_t earliest_ms) {
    dexi_check(client != nullptr && url != nullptr && client->fd < 0);
    char host[kNetSntpHostMax + 1];
    uint16_t port = 0;
    if (!net_sntp_parse_server(url, host, &port)) return fail(client, "bad server address");
    if (!client->transport.ops->resolve(client->transport.ctx, host, &client->server)) {
        char reason[kNetSntpReasonSize];
        // The name is cut to what the reason holds.
        snprintf(reason, sizeof reason, "cannot resolve %.*s", int(sizeof reason - sizeof "cannot resolve "), host);
        return fail(client, reason);
    }
    // Set after resolving, which is given only the host name. The port takes part in the later
    // comparison with the sender's address.
    client->server.port = port;
    client->fd = client->transport.ops->open(client->transport.ctx);
    if (client->fd < 0) return fail(client, "no socket");
    uint8_t packet[kNetSntpPacketSize];
    client->transmit = net_sntp_timestamp_from_ms(now_ms);
    client->sent_ms = now_ms;
    client->earliest_ms = earliest_ms;
    net_sntp_build_request(packet, client->transmit);
    // Read before sending, so the measured round trip includes the send itself.
    client->sent_tick = dexi_get_tick();
    if (!client->transport.ops->send_to(client->transport.ctx, client->fd, &client->server, packet, sizeof packet)) {
        close_socket(client);
        return fail(client, "send failed");
    }
    client->state = NetSntpStatePending;
    return client->state;
}

NetSntpState net_sntp_client_poll(NetSntpClient* client, uint32_t timeout_ms) {
    dexi_check(client != nullptr);
    // A client that has not sent anything is pending without a socket; it returns at once instead
    // of waiting.
    if (client->state != NetSntpStatePending || client->fd < 0) return client->state;
    const uint32_t elapsed = dexi_get_tick() - client->sent_tick;
    // Testing first keeps the subtraction from wrapping once the limit has passed. With 2900 ms
    // gone and a timeout of 500, the wait is 100.
    const uint32_t left = elapsed >= kNetSntpAnswerTimeoutMs ? 0 : kNetSntpAnswerTimeoutMs - elapsed;
    const uint32_t wait_ms = timeout_ms < left ? timeout_ms : left;
    if (client->transport.ops->wait(client->transport.ctx, client->fd, wait_ms)) read_answer(client);
    // Checked only after the read, so an answer picked up in this call wins over the limit. The
    // tick is read again because the wait took time.
    if (client->state == NetSntpStatePending && dexi_get_tick() - client->sent_tick >= kNetSntpAnswerTimeoutMs) {
        close_socket(client);
        client->state = NetSntpStateNoAnswer;
    }
    return client->state;
}

// The value is fixed at the answer's arrival and does not advance; a caller that reads it later
// has to add the time since.
uint64_t net_sntp_client_time_ms(const NetSntpClient* client) {
    dexi_check(client != nullptr && client->state == NetSntpStateTime);
    return client->time_ms;
}

// The text belongs to the client: a later failure overwrites it and freeing the client ends it.
const char* net_sntp_client_reason(const NetSntpClient* client) {
    dexi_check(client != nullptr);
    return client->reason;
}
