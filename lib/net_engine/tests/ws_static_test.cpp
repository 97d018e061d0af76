// WebSocket framing as a browser speaks it, wake-ups from other threads, static files from a file
// system table, and the text helpers handlers build replies with.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "dexi/core/kernel.h"
#include "dexi/core/thread.h"
#include "engine_fixture.h"
#include "firmware_test.h"

namespace {

// Checks WebSocket framing, wake-ups, static files and text helpers, mostly through the same
// in-memory server. The WebSocket tests send kUpgrade first, then build masked frames with
// client_frame and compare the answer with server_frame, while WsEcho records what the handler
// saw. The static file test serves from kMapFs, a file system whose content is the global g_files,
// so that map must be filled before a request is made. The query, glob and base64 checks call
// their functions directly and need no engine.
const std::string kUpgrade =
    "GET /ws HTTP/1.1\r\nHost: d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

// A client frame: masked with a fixed key.
std::string client_frame(uint8_t first_byte, const std::string& payload, bool masked = true) {
    std::string frame(1, char(first_byte));
    // The length goes into the low 7 bits, so payloads must stay below 126 bytes. A masked "Hel"
    // gives 0x83.
    frame += char((masked ? 0x80 : 0) | payload.size());
    const uint8_t mask[4] = {1, 2, 3, 4};
    if (masked) frame.append(reinterpret_cast<const char*>(mask), 4);
    // The mask repeats every four bytes: 'H' is 0x48 and travels as 0x49.
    for (size_t i = 0; i < payload.size(); i++) frame += masked ? char(payload[i] ^ mask[i % 4]) : payload[i];
    return frame;
}

// Server frames carry no mask, so this is the plain header and payload; it too handles only
// payloads below 126 bytes.
std::string server_frame(uint8_t first_byte, const std::string& payload) {
    return std::string(1, char(first_byte)) + char(payload.size()) + payload;
}

// Upgrades every request; data messages are echoed back with their opcode, control frames logged.
struct WsEcho {
    std::vector<std::string> seen;
    void on_event(NetConn* c, NetEvent event, void* data) {
        if (event == NetEventHttpMessage) net_ws_upgrade(c, static_cast<NetHttpMessage*>(data), nullptr);
        if (event == NetEventWsOpen) seen.push_back("open");
        if (event == NetEventWsMessage || event == NetEventWsControl) {
            auto* m = static_cast<NetWsMessage*>(data);
            // The opcode comes first, so a ping with "p" is recorded as "9:p".
            seen.push_back(std::to_string(m->opcode) + ":" + std::string(m->data.ptr, m->data.len));
            // Only data messages are echoed, as the engine itself answers pings and closes.
            if (event == NetEventWsMessage) net_ws_send(c, m->data.ptr, m->data.len, m->opcode);
        }
    }
};

TEST(NetWebSocket, HandshakeFramesPingAndClose) {
    firmware_test_run([] {
        WsEcho echo;
        EngineFixture engine([&](NetConn* c, NetEvent e, void* d) { echo.on_event(c, e, d); });
        int fd = engine.connect();
        engine.write(fd, kUpgrade);
        std::string answer = engine.read(fd);
        EXPECT_NE(answer.find("HTTP/1.1 101"), std::string::npos);
        // The accept value follows from the fixed key in kUpgrade, so it can be compared as a
        // constant.
        EXPECT_NE(answer.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"), std::string::npos);

        // A text message in two fragments, a ping between them, then a close.
        engine.write(fd, client_frame(0x01, "Hel") + client_frame(0x89, "p") + client_frame(0x80, "lo"));
        // The pong comes first although the text message began earlier, because "Hello" is
        // complete only with its last fragment. 0x8A is a final pong and 0x81 a final text frame.
        EXPECT_EQ(engine.read(fd), server_frame(0x8A, "p") + server_frame(0x81, "Hello"));
        // 03 E8 is status 1000, a normal close.
        engine.write(fd, client_frame(0x88, std::string("\x03\xe8", 2)));
        bool closed = false;
        EXPECT_EQ(engine.read(fd, &closed), server_frame(0x88, std::string("\x03\xe8", 2)));
        EXPECT_TRUE(closed);
        // The handler sees the joined text once with the opcode of its first fragment, and it is
        // also told of the ping and the close.
        EXPECT_EQ(echo.seen, (std::vector<std::string>{"open", "9:p", "1:Hello", "8:\x03\xe8"}));
    });
}

TEST(NetWebSocket, ProtocolErrorsCloseTheConnection) {
    // The expected codes are the two payload bytes of the close frame: 03 EA is 1002, a protocol
    // error, and 03 F1 is 1009, a message too big. The last case is just a 10-byte header
    // announcing 0x100000 bytes, so it must be refused without any payload.
    struct Case {
        const char* name;
        std::string frames;
        std::string close_code;
    } cases[] = {
        {"unmasked client frame", client_frame(0x81, "x", false), "\x03\xea"},
        {"continuation without a start", client_frame(0x80, "x"), "\x03\xea"},
        {"fragmented ping", client_frame(0x09, "x"), "\x03\xea"},
        {"message over the cap", std::string("\x82\xff\x00\x00\x00\x00\x00\x10\x00\x00", 10), "\x03\xf1"},
    };
    for (const Case& bad : cases) {
        SCOPED_TRACE(bad.name);
        firmware_test_run([&] {
            WsEcho echo;
            EngineFixture engine([&](NetConn* c, NetEvent e, void* d) { echo.on_event(c, e, d); });
            int fd = engine.connect();
            engine.write(fd, kUpgrade);
            // Takes the handshake reply out of the way, so the next read holds only the answer to
            // the bad frame.
            engine.read(fd);
            engine.write(fd, bad.frames);
            bool closed = false;
            EXPECT_EQ(engine.read(fd, &closed), server_frame(0x88, bad.close_code));
            EXPECT_TRUE(closed);
        });
    }
}

TEST(NetWakeup, AnotherThreadWakesAConnectionWithBytes) {
    firmware_test_run([] {
        // The HTTP request itself gets no answer here, so any reply must come from the wake-up.
        EngineFixture engine([](NetConn* c, NetEvent event, void* data) {
            if (event == NetEventWakeup) {
                auto* bytes = static_cast<NetStr*>(data);
                net_http_reply(c, 200, nullptr, "woken: %.*s", int(bytes->len), bytes->ptr);
            }
        });
        int fd = engine.connect();
        engine.write(fd, "GET /later HTTP/1.1\r\n\r\n");
        engine.read(fd);
        unsigned long id = 0;
        for (NetConn* c = net_mgr_connections(engine.mgr); c != nullptr; c = c->next) {
            // The list also holds the listener; is_accepted picks out the client's connection.
            if (c->is_accepted) id = c->id;
        }
        // The worker is given the connection's id and not a NetConn pointer, so the manager can
        // look the connection up on its own side.
        struct Job {
            NetMgr* mgr;
            unsigned long id;
        } job{engine.mgr, id};
        DexiThread* worker = dexi_thread_alloc_ex("Worker", 2048, [](void* arg) -> int32_t {
            auto* j = static_cast<Job*>(arg);
            // Gives the test thread time to get into its polling loop, so the bytes arrive while
            // it is waiting.
            dexi_delay_ms(50);
            net_wakeup(j->mgr, j->id, "abc", 3);
            net_wakeup(j->mgr, 999999, "nobody", 6);  // a connection that is gone is skipped
            return 0;
        }, &job);
        dexi_thread_start(worker);
        uint32_t start = firmware_test_now_ms();
        std::string answer;
        // The limit of 1000 ms turns a lost wake-up into a failed comparison instead of an endless
        // loop.
        while (answer.empty() && firmware_test_now_ms() - start < 1000) {
            net_mgr_poll(engine.mgr, 100);
            answer = engine.read(fd);
        }
        // "woken: abc" is 10 characters, matching the announced length.
        EXPECT_EQ(answer, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nwoken: abc");
        // Job lives on this stack frame, so the worker must have finished before it goes away.
        dexi_thread_join(worker);
        dexi_thread_free(worker);
    });
}

// A file system over a map of path to content; folders are the prefixes of paths.
std::map<std::string, std::string> g_files;

// An open file: its own copy of the content and the position of the next read.
struct MapFile {
    std::string content;
    size_t at;
};

// The entries are matched by position, so their order must follow NetFs. Operations these tests do
// not need are null.
const NetFs kMapFs = {
    [](const char* path, size_t* size, uint64_t*) -> int {
        auto it = g_files.find(path);
        if (it != g_files.end()) {
            *size = it->second.size();
            return NetFsRead;
        }
        // The closing slash keeps "/www" from matching a path such as "/www2/a".
        std::string prefix = std::string(path) + (std::string(path).back() == '/' ? "" : "/");
        for (auto& [name, content] : g_files) {
            // Folders are not stored, so a path counts as one when some file lies below it. The
            // size is left unset in that case.
            if (name.rfind(prefix, 0) == 0) return NetFsRead | NetFsDir;
        }
        return 0;
    },
    nullptr,
    [](const char* path, int) -> void* {
        auto it = g_files.find(path);
        // The MapFile is owned by whoever opened it and is freed by the close function that
        // follows.
        return it == g_files.end() ? nullptr : new MapFile{it->second, 0};
    },
    [](void* fd) { delete static_cast<MapFile*>(fd); },
    [](void* fd, void* buffer, size_t size) -> size_t {
        auto* f = static_cast<MapFile*>(fd);
        // A read near the end is shortened to what is left, and at the end it returns 0.
        size_t n = std::min(size, f->content.size() - f->at);
        memcpy(buffer, f->content.data() + f->at, n);
        f->at += n;
        return n;
    },
    nullptr, nullptr, nullptr, nullptr, nullptr,
};

TEST(NetStatic, FilesFromTheRoot) {
    // The plain and the gzip version of app.js differ in length, 7 against 8 bytes, so the body
    // length tells which one was served. big.bin is 307200 bytes, far more than one read of the
    // client takes.
    g_files = {
        {"/www/index.html", "<h1>hi</h1>"},
        {"/www/app.js", "plain()"},
        {"/www/app.js.gz", "GZ-BYTES"},
        {"/www/big.bin", std::string(300 * 1024, 'b')},
        {"/www/font.xyz", "F"},
    };
    struct Case {
        const char* request;
        const char* status;
        const char* header;  // a line the reply must carry
        size_t body;         // body length
    } cases[] = {
        {"GET / HTTP/1.1\r\n\r\n", "200", "Content-Type: text/html; charset=utf-8\r\n", 11},
        {"GET /app.js HTTP/1.1\r\nAccept-Encoding: gzip, br\r\n\r\n", "200", "Content-Encoding: gzip\r\n", 8},
        {"GET /app.js HTTP/1.1\r\n\r\n", "200", "Content-Type: text/javascript; charset=utf-8\r\n", 7},
        {"GET /font.xyz HTTP/1.1\r\n\r\n", "200", "Content-Type: font/x-test\r\n", 1},
        {"GET /big.bin HTTP/1.1\r\n\r\n", "200", "X-Extra: 1\r\n", 300 * 1024},
        {"GET /missing.css HTTP/1.1\r\n\r\n", "404", "X-Extra: 1\r\n", 10},
        {"GET /%2e%2e/secret HTTP/1.1\r\n\r\n", "400", "X-Extra: 1\r\n", 12},
    };
    for (const Case& request : cases) {
        SCOPED_TRACE(request.request);
        firmware_test_run([&] {
            // Declared before the engine, because the handler refers to it whenever a request
            // arrives. The extra header text carries its own line end.
            NetServeOptions options{"/www/", "xyz=font/x-test", "X-Extra: 1\r\n", &kMapFs};
            EngineFixture engine([&](NetConn* c, NetEvent event, void* data) {
                if (event == NetEventHttpMessage) net_http_serve_dir(c, static_cast<NetHttpMessage*>(data), &options);
            });
            int fd = engine.connect();
            engine.write(fd, request.request);
            std::string answer;
            // The head may take several rounds of polling to arrive; the count keeps a silent
            // server from hanging the test.
            for (int i = 0; i < 200 && answer.find("\r\n\r\n") == std::string::npos; i++) answer += engine.read(fd);
            size_t head_end = answer.find("\r\n\r\n");
            // Stops here if there is no head, since all the offsets below are computed from
            // head_end.
            ASSERT_NE(head_end, std::string::npos);
            // Reads on until the body is complete; the 4 is the blank line that ends the head.
            for (int i = 0; i < 400 && answer.size() - head_end - 4 < request.body; i++) answer += engine.read(fd);
            EXPECT_EQ(answer.substr(9, 3), request.status);
            // Two more characters keep the line end of the last header, so an expected line can
            // match there too.
            EXPECT_NE(answer.substr(0, head_end + 2).find(request.header), std::string::npos) << answer.substr(0, head_end);
            EXPECT_EQ(answer.size() - head_end - 4, request.body);
            // The connection stays usable after a streamed file.
            engine.write(fd, "GET /index.html HTTP/1.1\r\n\r\n");
            EXPECT_NE(engine.read(fd).find("<h1>hi</h1>"), std::string::npos);
        });
    }
}

TEST(NetText, QueryVariables) {
    const NetStr query = net_str("mode=key&key=12%2034&empty=&flag&long=0123456789ab&bad=%zz");
    // Room is the buffer size passed on, terminator included: the 12 characters of "long" fail
    // with 11 and fit with 13. "mod" must not match "mode", and "bad" shows that a broken escape
    // gives the same result as a lack of room.
    struct Case {
        const char* name;
        size_t room;
        int result;
        const char* value;
    } cases[] = {
        {"mode", 11, 3, "key"},       {"key", 11, 5, "12 34"}, {"empty", 11, 0, ""},
        {"flag", 11, 0, ""},          {"missing", 11, NetVarAbsent, ""},
        {"long", 11, NetVarTooLong, ""}, {"long", 13, 12, "0123456789ab"}, {"bad", 11, NetVarTooLong, ""},
        {"mod", 11, NetVarAbsent, ""},
    };
    for (const Case& var : cases) {
        // Prefilled so that a missing or failed variable shows whether the buffer was really
        // emptied.
        char value[16] = "junk";
        EXPECT_EQ(net_http_get_var(&query, var.name, value, var.room), var.result) << var.name;
        EXPECT_STREQ(value, var.value) << var.name;
    }
}

TEST(NetText, GlobBase64AndJson) {
    struct Glob {
        const char* text;
        const char* pattern;
        bool match;
    } globs[] = {
        {"/api/version", "*/version", true}, {"/api/versions", "*/version", false},
        {"version", "*/version", false},     {"/a/b/c", "/a/#", false},
        {"/a/bc", "/a/#", true},             {"abc", "a?c", true},
        {"", "*", true},                     {"abc", "", false},
    };
    for (const Glob& glob : globs) EXPECT_EQ(net_match(net_str(glob.text), glob.pattern), glob.match) << glob.text << " " << glob.pattern;

    struct Base64 {
        const char* plain;
        const char* encoded;
    } codes[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}};
    for (const Base64& code : codes) {
        char text[32];
        uint8_t bytes[32];
        net_base64_encode(reinterpret_cast<const uint8_t*>(code.plain), strlen(code.plain), text, sizeof(text));
        EXPECT_STREQ(text, code.encoded);
        long n = net_base64_decode(code.encoded, strlen(code.encoded), bytes, sizeof(bytes));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), size_t(n)), code.plain);
    }
    uint8_t bytes[8];
    for (const char* bad : {"Zg=", "Z===", "Zm9v!A==", "Zg==Zg=="}) EXPECT_EQ(net_base64_decode(bad, strlen(bad), bytes, 8), -1) << bad;

    firmware_test_run([] {
        EngineFixture engine(nullptr);
        NetConn* c = net_mgr_connections(engine.mgr);
        const char text[] = "a\"b\\c\n\x01/é";
        net_print_json_str(c, text, sizeof(text) - 1);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(c->send.buf), c->send.len), "\"a\\\"b\\\\c\\n\\u0001/é\"");
        c->send.len = 0;
        // Bytes that are no UTF-8 go as their code points, so the document stays valid JSON.
        struct Utf8Case {
            std::string text;
            std::string quoted;
        } utf8_cases[] = {
            {"K\xC3", "\"K\\u00c3\""},                          // a sequence cut short
            {"\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80\""},  // whole ones pass
            {"\x80x", "\"\\u0080x\""},                          // a stray continuation byte
            {"\xC0\xAF", "\"\\u00c0\\u00af\""},                  // overlong
            {"\xED\xA0\x80", "\"\\u00ed\\u00a0\\u0080\""},        // a surrogate
            {"\xF4\x90\x80\x80", "\"\\u00f4\\u0090\\u0080\\u0080\""},  // past U+10FFFF
        };
        for (const Utf8Case& utf8 : utf8_cases) {
            net_print_json_str(c, utf8.text.data(), utf8.text.size());
            EXPECT_EQ(std::string(reinterpret_cast<char*>(c->send.buf), c->send.len), utf8.quoted);
            c->send.len = 0;
        }
    });
}

}  // namespace
