// The SNTP client against a scripted server on a fake datagram transport, in virtual time: the
// answer's sender is checked, the round trip is halved into the time, and a server that stays
// silent ends the request after 3 s. (The answer checks themselves run end to end against the
// host responder in the system tests.)
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dexi/core/kernel.h"
#include "firmware_test.h"
#include "net_engine/net_sntp.h"

namespace {

// 2030-01-01 00:00:00 UTC and the earliest time the tests accept.
constexpr uint64_t kNowMs = 1893456000000ull;
constexpr uint64_t kEarliestMs = 1798934400000ull;

// One server: its answer arrives `delay_ms` of travel (half each way) and `server_ms` of its own
// work after the request, from `sender`, with its clock `offset_ms` away from the client's.
struct ScriptedServer {
    NetAddr address{{10, 0, 4, 21}, 123};
    NetAddr sender{{10, 0, 4, 21}, 123};
    bool silent = false;
    uint32_t delay_ms = 0;
    int64_t offset_ms = 0;
    uint32_t server_ms = 0;
    uint8_t request[kNetSntpPacketSize]{};
    uint32_t answer_at = 0;
    bool answer_waiting = false;
};

ScriptedServer* g_server;

void put64(uint8_t* p, uint64_t value) {
    for (int i = 7; i >= 0; i--, value >>= 8) p[i] = uint8_t(value);
}
uint64_t get64(const uint8_t* p) {
    uint64_t value = 0;
    for (int i = 0; i < 8; i++) value = value << 8 | p[i];
    return value;
}

int op_open(void*) { return 5; }
bool op_send_to(void*, int, const NetAddr* to, const void* data, size_t size) {
    if (memcmp(to, &g_server->address, sizeof *to) != 0 || size != kNetSntpPacketSize) return false;
    memcpy(g_server->request, data, size);
    g_server->answer_at = dexi_get_tick() + g_server->delay_ms + g_server->server_ms;
    g_server->answer_waiting = !g_server->silent;
    return true;
}
long op_recv_from(void*, int, NetAddr* from, void* buffer, size_t size) {
    if (!g_server->answer_waiting || dexi_get_tick() < g_server->answer_at) return NetIoWouldBlock;
    g_server->answer_waiting = false;
    *from = g_server->sender;
    const uint64_t client_sent = net_sntp_timestamp_to_ms(get64(g_server->request + 40));
    const uint64_t received = client_sent + g_server->delay_ms / 2 + uint64_t(g_server->offset_ms);
    uint8_t answer[kNetSntpPacketSize] = {0x24, 2};
    memcpy(answer + 24, g_server->request + 40, 8);
    put64(answer + 32, net_sntp_timestamp_from_ms(received));
    put64(answer + 40, net_sntp_timestamp_from_ms(received + g_server->server_ms));
    memcpy(buffer, answer, std::min(size, sizeof answer));
    return long(sizeof answer);
}
bool op_wait(void*, int, uint32_t timeout_ms) {
    const uint32_t now = dexi_get_tick();
    if (g_server->answer_waiting && g_server->answer_at - now <= timeout_ms) {
        dexi_delay_tick(g_server->answer_at - now);
        return true;
    }
    dexi_delay_tick(timeout_ms);
    return false;
}
void op_close(void*, int) {}
bool op_resolve(void*, const char* host, NetAddr* addr) {
    if (strcmp(host, "time.test") != 0 && strcmp(host, "10.0.4.21") != 0) return false;
    memcpy(addr->ip, g_server->address.ip, 4);
    return true;
}

constexpr NetDatagramOps kScriptedOps = {op_open, op_send_to, op_recv_from, op_wait, op_close, op_resolve};

struct Outcome {
    NetSntpState state;
    uint64_t time_ms = 0;
    std::string reason;
    uint32_t took_ms = 0;
};

// One request to "udp://time.test:123", polled in 1000 ms steps as the time update does.
Outcome ask(ScriptedServer server, const char* url = "udp://time.test:123") {
    Outcome outcome{};
    firmware_test_run([&] {
        g_server = &server;
        const NetDatagramTransport transport{&kScriptedOps, nullptr};
        NetSntpClient* client = net_sntp_client_alloc(&transport);
        const uint32_t start = dexi_get_tick();
        outcome.state = net_sntp_client_request(client, url, kNowMs, kEarliestMs);
        while (outcome.state == NetSntpStatePending) outcome.state = net_sntp_client_poll(client, 1000);
        outcome.took_ms = dexi_get_tick() - start;
        if (outcome.state == NetSntpStateTime) outcome.time_ms = net_sntp_client_time_ms(client);
        outcome.reason = net_sntp_client_reason(client);
        net_sntp_client_free(client);
    });
    return outcome;
}

TEST(SntpClient, TheTimeIsTheServersCorrectedByHalfTheRoundTrip) {
    ScriptedServer server;
    server.delay_ms = 400;      // 200 ms each way
    server.offset_ms = -2500;   // the client is 2.5 s fast
    server.server_ms = 10;      // the server's own time between receive and transmit
    const Outcome outcome = ask(server);
    ASSERT_EQ(outcome.state, NetSntpStateTime) << outcome.reason;
    // At the answer the client's clock reads kNowMs + 410; the true time is 2.5 s less.
    EXPECT_EQ(outcome.time_ms, kNowMs + 410 - 2500);
}

TEST(SntpClient, AnAnswerFromAnotherAddressIsRefused) {
    for (const NetAddr sender : {NetAddr{{10, 0, 4, 22}, 123}, NetAddr{{10, 0, 4, 21}, 124}}) {
        ScriptedServer server;
        server.sender = sender;
        const Outcome outcome = ask(server);
        EXPECT_EQ(outcome.state, NetSntpStateError);
        EXPECT_NE(outcome.reason.find("not the server asked"), std::string::npos) << outcome.reason;
    }
}

TEST(SntpClient, ASilentServerEndsTheRequestAfterThreeSeconds) {
    ScriptedServer server;
    server.silent = true;
    const Outcome outcome = ask(server);
    EXPECT_EQ(outcome.state, NetSntpStateNoAnswer);
    EXPECT_EQ(outcome.took_ms, kNetSntpAnswerTimeoutMs);
}

TEST(SntpClient, ServerAddresses) {
    struct Case {
        const char* url;
        bool valid;
        const char* host;
        uint16_t port;
    };
    const Case cases[] = {
        {"udp://time.test:123", true, "time.test", 123},
        {"udp://10.0.4.21:1234", true, "10.0.4.21", 1234},
        {"time.test", true, "time.test", 123},
        {"time.test:65535", true, "time.test", 65535},
        {"udp://", false, "", 0},
        {"udp://:123", false, "", 0},
        {"udp://time.test:", false, "", 0},
        {"udp://time.test:0", false, "", 0},
        {"udp://time.test:65536", false, "", 0},
        {"udp://time.test:123x", false, "", 0},
        {"tcp://time.test:123", false, "", 0},
        {"udp://time test:123", false, "", 0},
        {"udp://time.test/x:123", false, "", 0},
        {"udp://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa:123", false, "", 0},
    };
    for (const Case& c : cases) {
        char host[kNetSntpHostMax + 1] = {};
        uint16_t port = 0;
        ASSERT_EQ(net_sntp_parse_server(c.url, host, &port), c.valid) << c.url;
        if (!c.valid) continue;
        EXPECT_STREQ(host, c.host) << c.url;
        EXPECT_EQ(port, c.port) << c.url;
    }
    const Outcome outcome = ask(ScriptedServer{}, "udp://other.test:123");
    EXPECT_EQ(outcome.reason, "cannot resolve other.test");
}

// NTP seconds wrap in 2036: times on both sides of it survive the round trip to the millisecond.
TEST(SntpClient, TimestampsOnBothSidesOfTheEraWrap) {
    for (const uint64_t ms : {0ull, 1767225600123ull, 2085978495999ull, 2085978496000ull, 4102444799999ull}) {
        EXPECT_EQ(net_sntp_timestamp_to_ms(net_sntp_timestamp_from_ms(ms)), ms) << ms;
    }
}

}  // namespace
