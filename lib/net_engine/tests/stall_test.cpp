// Peers that try to hold or confuse the server: silent, slow and idle connections are reclaimed in
// their time, one address gets only its share of the slots, bodies of many tiny chunks reach their
// cap, request lines of other HTTP versions are refused, HEAD replies carry no body, and the
// engine's own refusals carry the server's reply headers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_fixture.h"
#include "firmware_test.h"

namespace {

// Polls the manager until device time reaches `start` + `ms`.
void advance_to(EngineFixture& engine, uint32_t start, uint32_t ms) {
    while (firmware_test_now_ms() - start < ms) net_mgr_poll(engine.mgr, ms - (firmware_test_now_ms() - start));
}

// "HTTP/1.1 " is nine characters, so the code sits at positions 9 to 11; an answer too short to
// hold it gives "".
std::string status_of(const std::string& answer) { return answer.size() >= 12 ? answer.substr(9, 3) : ""; }

// Each case gets its own firmware run and engine. The connection is checked 500 ms before and 500
// ms after the expected limit, which pins it near 10 s for an unfinished request head and near 60
// s for an idle or half-sent body.
TEST(NetStall, StalledConnectionsAreReclaimedInTheirTime) {
    struct Case {
        const char* name;
        std::string first;    // sent at once
        std::string drip;     // then one byte a second
        uint32_t open_at_ms;  // still open this long after the connect
        uint32_t gone_at_ms;  // closed by then
        // The idle case keeps "200" from its earlier reply: it is closed without a further 408.
        const char* status;   // of what the device answered last, "" for a plain close
    } cases[] = {
        {"silent", "", "", 9500, 10500, "408"},
        {"head one byte a second", "", "GET /slow HTTP/1.1\r\nHost: d\r\nX-Pad: aaaaaaaaaaaaaaaa\r\n\r\n", 9500, 10500,
         "408"},
        {"blank lines", "", "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n", 9500, 10500, "408"},
        {"kept alive and idle", "GET /a HTTP/1.1\r\n\r\n", "", 59500, 60500, "200"},
        {"body that never completes", "POST /b HTTP/1.1\r\nContent-Length: 10\r\n\r\nab", "", 59500, 60500, ""},
    };
    for (const Case& stall : cases) {
        SCOPED_TRACE(stall.name);
        firmware_test_run([&] {
            EngineFixture engine(echo_reply);
            uint32_t start = firmware_test_now_ms();
            int fd = engine.connect();
            engine.write(fd, stall.first);
            std::string answer;
            bool closed = false;
            // With open_at_ms at 9500 this sends nine bytes, at 1 s to 9 s. Both drips are longer
            // than that, so no request head is ever complete, and the steady bytes must not push
            // the limit back.
            for (size_t i = 0; i < stall.drip.size() && 1000 * (i + 1) < stall.open_at_ms; i++) {
                advance_to(engine, start, 1000 * uint32_t(i + 1));
                net_memory_client_write(engine.net, fd, &stall.drip[i], 1);
                // `answer` gathers everything over the whole case, since each read returns only
                // what is new.
                answer += engine.read(fd, &closed);
            }
            advance_to(engine, start, stall.open_at_ms);
            answer += engine.read(fd, &closed);
            EXPECT_FALSE(closed) << stall.name << ": " << answer;
            advance_to(engine, start, stall.gone_at_ms);
            answer += engine.read(fd, &closed);
            EXPECT_TRUE(closed) << stall.name;
            // The last status line counts, because a case may have had an ordinary reply before it
            // was closed.
            size_t last = answer.rfind("HTTP/1.1 ");
            EXPECT_EQ(last == std::string::npos ? "" : status_of(answer.substr(last)), stall.status) << answer;
            // A closed connection must also give its slot back.
            EXPECT_EQ(net_mgr_accepted_count(engine.mgr), 0u);
        });
    }
}

TEST(NetStall, OneAddressGetsHalfTheSlotsAndAnotherStillGetsIn) {
    firmware_test_run([] {
        EngineFixture engine(echo_reply);
        const uint8_t flooder[4] = {192, 168, 1, 66};
        std::vector<int> held;
        for (int i = 0; i < 8; i++) held.push_back(engine.connect(flooder));
        // Lets the manager accept all eight before the ninth arrives, so the ninth is the one over
        // the limit.
        engine.pump();
        int ninth = engine.connect(flooder);
        bool closed = false;
        EXPECT_EQ(status_of(engine.read(ninth, &closed)), "503");
        EXPECT_TRUE(closed);
        EXPECT_NE(firmware_test_log().find("refused: 8 connections open from that address"), std::string::npos);
        // Connects from the fixture's default address, which holds no connections yet.
        int owner = engine.connect();
        engine.write(owner, "GET /mine HTTP/1.1\r\n\r\n");
        EXPECT_EQ(status_of(engine.read(owner)), "200");
        // Eight held by the first address and one by the second; the refused connection is not
        // counted.
        EXPECT_EQ(net_mgr_accepted_count(engine.mgr), 9u);
    });
}

// A chunked body as a run of one-byte chunks.
std::string one_byte_chunks(size_t count) {
    std::string wire;
    // A chunk takes six bytes on the wire: "1\r\n", the byte itself and "\r\n".
    wire.reserve(count * 6);
    for (size_t i = 0; i < count; i++) wire += "1\r\n" + std::string(1, char('a' + i % 26)) + "\r\n";
    return wire + "0\r\n\r\n";
}

// The cap concerns the decoded body and not the wire size: 20000 chunks take 120000 bytes on the
// wire and are still served, while 70000 decoded bytes are refused.
TEST(NetStall, BodiesOfOneByteChunksAreServedOrRefusedAtTheirCap) {
    struct Case {
        size_t chunks;
        const char* status;
        bool closed;
    } cases[] = {{20000, "200", false}, {70000, "413", true}};
    for (const Case& flood : cases) {
        SCOPED_TRACE(flood.chunks);
        firmware_test_run([&] {
            EngineFixture engine([](NetConn* c, NetEvent event, void* data) {
                if (event != NetEventHttpMessage) return;
                // Replies with the decoded length, so the test can tell that no chunk was lost or
                // counted twice.
                net_http_reply(c, 200, nullptr, "%zu", static_cast<NetHttpMessage*>(data)->body.len);
            });
            int fd = engine.connect();
            const std::string wire = "POST /up HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + one_byte_chunks(flood.chunks);
            std::string answer;
            bool closed = false;
            // The body goes in pieces with a read after each, which lets the engine take the bytes
            // in. The refusal may come before the whole body is written, so the loop also ends
            // once the stream is closed.
            for (size_t at = 0; at < wire.size() && !closed; at += 4096) {
                if (!net_memory_client_write(engine.net, fd, wire.data() + at, std::min<size_t>(4096, wire.size() - at))) break;
                answer += engine.read(fd, &closed);
            }
            answer += engine.read(fd, &closed);
            EXPECT_EQ(status_of(answer), flood.status) << answer.substr(0, 200);
            if (std::string(flood.status) == "200") {
                // The body is the end of the answer; the size test keeps the subtraction from
                // wrapping when the answer is shorter than five characters.
                EXPECT_EQ(answer.substr(answer.size() < 5 ? 0 : answer.size() - 5), "20000");
            }
            EXPECT_EQ(closed, flood.closed);
        });
    }
}

// Nothing is read from the client side here, so this test uses pump and never the fixture's read,
// which would drain the replies.
TEST(NetStall, AClientThatSendsButNeverReadsLeavesThePollerWaiting) {
    firmware_test_run([] {
        EngineFixture engine(echo_reply);
        int fd = engine.connect();
        // Pipelined requests until the replies back up and the receive buffer is full.
        std::string requests;
        // One request is 27 bytes, so a piece holds 5400 and the 25 pieces come to 135000 bytes.
        for (int i = 0; i < 200; i++) requests += "GET /pipelined HTTP/1.1\r\n\r\n";
        for (int piece = 0; piece < 25; piece++) {
            engine.write(fd, requests);
            engine.pump();
        }
        uint32_t start = firmware_test_now_ms();
        int rounds = 0;
        // The round limit ends the loop if polls return at once without device time moving on; a
        // manager that really waits needs about one round for the 1000 ms.
        while (firmware_test_now_ms() - start < 1000 && rounds < 1000) {
            net_mgr_poll(engine.mgr, 1000);
            rounds++;
        }
        EXPECT_LT(rounds, 10);  // it waited instead of spinning on bytes it cannot take
    });
}

// "GET /\r\n" has no blank line after it and must still get its 400, so the request line is judged
// before the head is complete.
TEST(NetStall, RequestLinesOfOtherVersionsAreRefused) {
    struct Case {
        std::string request;
        const char* status;
    } cases[] = {
        {"GET / HTTP/2.0\r\n\r\n", "505"},
        {"GET / HTTP/9.9\r\n\r\n", "505"},
        {"GET /\r\n", "400"},
        {"GET /\r\n\r\n", "400"},
        {"GET / HTTP/1.0\r\n\r\n", "200"},
        {"GET / HTTP/1.1\r\n\r\n", "200"},
    };
    for (const Case& line : cases) {
        SCOPED_TRACE(line.request);
        firmware_test_run([&] {
            EngineFixture engine(echo_reply);
            int fd = engine.connect();
            engine.write(fd, line.request);
            std::string answer = engine.read(fd);
            EXPECT_EQ(status_of(answer), line.status) << answer;
            if (std::string(line.status) == "505") {
                // Also checks that the code has its entry in the status table; without it the text
                // would be "Unknown".
                EXPECT_NE(answer.find("HTTP Version Not Supported"), std::string::npos);
            }
        });
    }
}

TEST(NetStall, HeadRepliesCarryHeadersOnly) {
    firmware_test_run([] {
        EngineFixture engine(echo_reply);
        int fd = engine.connect();
        // Both requests go in one write, so the second reply has to start right after the first
        // one's headers. It also shows that leaving out the body applies to the HEAD request alone
        // and does not stick to the connection.
        engine.write(fd, "HEAD /h HTTP/1.1\r\n\r\nGET /g HTTP/1.1\r\n\r\n");
        // The first reply announces the length of "HEAD /h? " and sends none of it.
        EXPECT_EQ(engine.read(fd), "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n"
                                   "HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\nGET /g? ");
    });
}

// These replies come from the engine and not from echo_reply, so the headers set on the manager
// are the only source of the one looked for.
TEST(NetStall, TheEnginesOwnRefusalsCarryTheReplyHeaders) {
    struct Case {
        std::string request;
        const char* status;
    } cases[] = {
        {"GET /x HTTP/1.1\r\nX-Fill: " + std::string(9000, 'a') + "\r\n\r\n", "431"},
        {"POST /b HTTP/1.1\r\nContent-Length: 70000\r\n\r\n", "413"},
        {"BREW /pot HTTP/1.1\r\n\r\n", "400"},
        {"GET / HTTP/2.0\r\n\r\n", "505"},
        {"", "503"},  // over the connection cap
    };
    for (const Case& refusal : cases) {
        SCOPED_TRACE(refusal.status);
        firmware_test_run([&] {
            NetLimits limits = kNetLimitsDefault;
            // With a single slot the second connection is already over the cap; the other cases
            // need only one.
            limits.connections_max = 1;
            EngineFixture engine(echo_reply, limits);
            net_mgr_set_reply_headers(engine.mgr, "Access-Control-Allow-Origin: *\r\n");
            int fd = engine.connect();
            // An empty request marks the cap case: the first connection is accepted and keeps the
            // slot, and `fd` then becomes the second one, whose refusal is read.
            if (refusal.request.empty()) {
                engine.pump();
                fd = engine.connect();
            }
            engine.write(fd, refusal.request);
            std::string answer = engine.read(fd);
            EXPECT_EQ(status_of(answer), refusal.status) << answer;
            // The leading "\r\n" makes sure the header starts on a line of its own.
            EXPECT_NE(answer.find("\r\nAccess-Control-Allow-Origin: *\r\n"), std::string::npos) << answer;
        });
    }
}

}  // namespace
