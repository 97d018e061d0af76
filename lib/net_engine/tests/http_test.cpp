// HTTP over the engine as a client on the wire sees it: pipelined and split requests, chunked
// bodies, the caps, keep-alive and the close after HTTP/1.0 or "Connection: close", the
// connection cap, and the engine's own client talking to its own server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_fixture.h"
#include "firmware_test.h"

namespace {

// Runs the server on an in-memory network and judges it by the bytes a client gets back and the
// events its handler saw. Most tests answer through echo_reply, so the reply shows how the request
// was parsed, and reply() builds the exact text expected for such an answer. Each
// firmware_test_run body creates its own EngineFixture, so connections and recorded events do not
// carry over. Nothing moves until the manager is polled, which the fixture's read and pump do.
std::string reply(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// One conversation on a single connection. An empty expected text marks a refusal, for which the
// exact answer is not compared.
struct WireCase {
    const char* name;
    std::vector<std::string> pieces;  // written one after another, with polls between
    std::string expected;             // all the device answered
    bool closed;                      // the device closed the connection
};

TEST(NetHttp, RequestsOnTheWire) {
    // 9000 filler bytes push the header block past its cap.
    const std::string big_head = "GET /x HTTP/1.1\r\nX-Fill: " + std::string(9000, 'a') + "\r\n\r\n";
    // Expected bodies keep the space echo_reply puts before an empty body, as in "GET /c? ". The
    // "Connection: close" case sends a second request in the same write and expects a single
    // reply, so "/never" must go unanswered. The two chunks of 0xF000 are 61440 bytes each, 122880
    // together, and it is their sum that the last case holds against the body cap.
    const std::vector<WireCase> cases = {
        {"pipelined",
         {"GET /a?x=1 HTTP/1.1\r\nHost: d\r\n\r\nPOST /b HTTP/1.1\r\nContent-Length: 2\r\n\r\nhiGET /c HTTP/1.1\r\n\r\n"},
         reply("GET /a?x=1 ") + reply("POST /b? hi") + reply("GET /c? "),
         false},
        {"split head and body",
         {"PO", "ST /s HTTP/1.1\r\nConte", "nt-Length: 5\r\n\r", "\nab", "cde"},
         reply("POST /s? abcde"),
         false},
        {"chunked body in pieces",
         {"POST /k HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", "lo\r\n6\r\n world\r\n", "0\r\n\r\n"},
         reply("POST /k? hello world"),
         false},
        {"HTTP/1.0 closes after the reply", {"GET /old HTTP/1.0\r\n\r\n"}, reply("GET /old? "), true},
        {"Connection: close", {"GET /c HTTP/1.1\r\nConnection: close\r\n\r\nGET /never HTTP/1.1\r\n\r\n"},
         reply("GET /c? "), true},
        {"HTTP/1.0 keep-alive stays open", {"GET /k HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"}, reply("GET /k? "),
         false},
        {"not HTTP", {"HELLO\r\n\r\n"}, "", true},
        {"header block over the cap", {big_head}, "", true},
        {"body over the cap", {"POST /b HTTP/1.1\r\nContent-Length: 70000\r\n\r\n"}, "", true},
        {"chunked body over the cap",
         {"POST /b HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nF000\r\n" + std::string(0xF000, 'z') + "\r\n",
          "F000\r\n" + std::string(0xF000, 'z') + "\r\n"},
         "",
         true},
    };
    for (const WireCase& wire : cases) {
        SCOPED_TRACE(wire.name);
        firmware_test_run([&] {
            EngineFixture engine(echo_reply);
            int fd = engine.connect();
            std::string answer;
            bool closed = false;
            for (const std::string& piece : wire.pieces) {
                engine.write(fd, piece);
                // Reading polls the manager, so the engine has to keep a half-received request
                // until the next piece. Replies are gathered over all pieces, while closed reports
                // the state after the latest read.
                answer += engine.read(fd, &closed);
            }
            if (wire.expected.empty()) {
                // Refusals carry their status; only the status line is checked here.
                EXPECT_EQ(answer.substr(0, 9), "HTTP/1.1 ");
            } else {
                EXPECT_EQ(answer, wire.expected);
            }
            EXPECT_EQ(closed, wire.closed);
            net_memory_client_close(engine.net, fd);
        });
    }
}

TEST(NetHttp, RefusalsCarryTheirStatus) {
    struct Case {
        std::string request;
        const char* status;
    } cases[] = {
        {"GET /x HTTP/1.1\r\nX-Fill: " + std::string(9000, 'a') + "\r\n\r\n", "431"},
        {"POST /b HTTP/1.1\r\nContent-Length: 70000\r\n\r\n", "413"},
        {"BREW /pot HTTP/1.1\r\n\r\n", "400"},
    };
    for (const Case& refusal : cases) {
        firmware_test_run([&] {
            EngineFixture engine(echo_reply);
            int fd = engine.connect();
            engine.write(fd, refusal.request);
            std::string answer = engine.read(fd);
            // "HTTP/1.1 " is 9 characters long, so the three digits of the status start at offset
            // 9.
            EXPECT_EQ(answer.substr(9, 3), refusal.status) << answer;
            // The refusal must also reach the device log with the same status.
            EXPECT_NE(firmware_test_log().find("refused with " + std::string(refusal.status)), std::string::npos);
        });
    }
}

TEST(NetHttp, HeadersComeOncePerRequestBeforeItsBody) {
    firmware_test_run([] {
        EngineFixture engine(echo_reply);
        int fd = engine.connect();
        engine.write(fd, "POST /one HTTP/1.1\r\nContent-Length: 3\r\n\r\n");
        // Called for its polling; the answer does not matter here.
        engine.read(fd);
        // The body is still outstanding, so only the header event may have fired.
        EXPECT_EQ(engine.events, (std::vector<std::string>{"H /one"}));
        // One write finishes the first body and brings a whole second request. The engine must
        // split after exactly 3 bytes and report the events of "/one" before those of "/two".
        engine.write(fd, "abcGET /two HTTP/1.1\r\n\r\n");
        engine.read(fd);
        EXPECT_EQ(engine.events, (std::vector<std::string>{"H /one", "M /one abc", "H /two", "M /two "}));
    });
}

TEST(NetHttp, TakenOverConnectionReadsTheBodyRaw) {
    firmware_test_run([] {
        std::string raw;
        EngineFixture engine([&](NetConn* c, NetEvent event, void* data) {
            if (event == NetEventHttpHeaders) {
                // The head is consumed before detaching, so that what the handler then reads from
                // the receive buffer starts with the body.
                net_http_consume_head(c, static_cast<NetHttpMessage*>(data));
                net_http_detach(c);
            } else if (event == NetEventRead && !c->is_http) {
                raw.append(reinterpret_cast<char*>(c->recv.buf), c->recv.len);
                // Marks the bytes as taken; otherwise the next read event would append them again.
                c->recv.len = 0;
            }
        });
        int fd = engine.connect();
        engine.write(fd, "PUT /up HTTP/1.1\r\nContent-Length: 10\r\n\r\n01234");
        engine.read(fd);
        engine.write(fd, "56789");
        engine.read(fd);
        // The first five bytes arrived together with the head and the rest later; both must turn
        // up once and in order.
        EXPECT_EQ(raw, "0123456789");
        // There is no "M" entry, because a detached connection no longer produces HTTP messages.
        EXPECT_EQ(engine.events, (std::vector<std::string>{"H /up"}));
    });
}

TEST(NetHttp, ConnectionsOverTheCapAreRefused) {
    firmware_test_run([] {
        NetLimits limits = kNetLimitsDefault;
        // Two places, which the first two clients fill.
        limits.connections_max = 2;
        EngineFixture engine(echo_reply, limits);
        int first = engine.connect();
        int second = engine.connect();
        // Lets the manager accept both clients before the third one arrives.
        engine.pump();
        int third = engine.connect();
        bool closed = false;
        std::string answer = engine.read(third, &closed);
        EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 503");
        EXPECT_TRUE(closed);
        // Turning the third client away must not disturb a connection that was already open.
        engine.write(first, "GET /still HTTP/1.1\r\n\r\n");
        EXPECT_EQ(engine.read(first), reply("GET /still? "));
        (void)second;
    });
}

TEST(NetHttp, ClientGetsTheServersResponse) {
    firmware_test_run([] {
        EngineFixture engine(echo_reply);
        // The callback captures nothing and reaches this record through c->fn_data.
        struct Result {
            int status = 0;
            std::string body;
            bool closed = false;
        } result;
        net_http_connect(engine.mgr, "http://127.0.0.1:80", [](NetConn* c, NetEvent event, void* data) {
            auto* r = static_cast<Result*>(c->fn_data);
            // The client writes its request by hand once connected; the engine parses only the
            // response for it.
            if (event == NetEventConnect) net_printf(c, "POST /api/x?k=v HTTP/1.1\r\nContent-Length: 2\r\n\r\nok");
            if (event == NetEventHttpMessage) {
                auto* hm = static_cast<NetHttpMessage*>(data);
                // On the client side the message is a response, so status is filled from its first
                // line.
                r->status = hm->status;
                r->body.assign(hm->body.ptr, hm->body.len);
                // Draining ends the connection, which the closed flag confirms through
                // NetEventClose.
                c->is_draining = true;
            }
            if (event == NetEventClose) r->closed = true;
        }, &result);
        // Both ends live in the same manager, so these polls carry the connect, the request, the
        // response and the close.
        engine.pump(20);
        EXPECT_EQ(result.status, 200);
        EXPECT_EQ(result.body, "POST /api/x?k=v ok");
        EXPECT_TRUE(result.closed);
    });
}

TEST(NetHttp, RepeatingTimerRunsInDeviceTime) {
    firmware_test_run([] {
        EngineFixture engine(nullptr);
        int runs = 0;
        NetTimer* timer = net_timer_add(engine.mgr, 100, NetTimerRepeat, [](void* arg) { ++*static_cast<int*>(arg); }, &runs);
        uint32_t start = firmware_test_now_ms();
        while (firmware_test_now_ms() - start < 1050) net_mgr_poll(engine.mgr, 1050 - (firmware_test_now_ms() - start));
        // With a period of 100 ms, runs fall at 100, 200 and so on up to 1000. The 50 ms left over
        // keep the end of the wait away from the next run at 1100. Each poll waits no longer than
        // the time remaining.
        EXPECT_EQ(runs, 10);
        net_timer_free(engine.mgr, timer);
    });
}

}  // namespace
