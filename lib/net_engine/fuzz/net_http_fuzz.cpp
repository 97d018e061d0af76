// Fuzz target: bytes a peer sends to the web server's port, cut into reads of varying size. The
// engine parses requests (pipelined, chunked, over the caps) and, after a request for "/ws",
// WebSocket frames; handlers reply, quote bodies as JSON strings, echo frames, read query
// variables and match globs.
//
// The engine runs here without the kernel: the few core calls it makes are stubbed below.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dexi/core/log.h"
#include "net_engine/net_engine.h"

extern "C" {
uint32_t dexi_get_tick(void) { return 0; }
void dexi_log_print_format(DexiLogLevel, const char*, const char*, ...) {}
[[noreturn]] void __dexi_crash_implementation(const char* message) {
    fprintf(stderr, "crash check: %p\n", static_cast<const void*>(message));
    abort();
}
}

namespace {

struct Feed {
    const uint8_t* data;
    size_t size;
    size_t at;
    bool accepted;
    bool closed;
};

Feed g_feed;

int op_listen(void*, const NetAddr*, int) { return 1; }
int op_accept(void*, int, NetAddr* peer) {
    if (g_feed.accepted) return int(NetIoWouldBlock);
    g_feed.accepted = true;
    *peer = {{192, 168, 1, 2}, 5000};
    return 2;
}
int op_connect(void*, const NetAddr*) { return -1; }
int op_connect_result(void*, int) { return 0; }
long op_recv(void*, int fd, void* buffer, size_t size) {
    if (fd != 2) return NetIoWouldBlock;
    if (g_feed.at >= g_feed.size) return 0;
    // The byte at the cut decides the size of this read (1 to 64 bytes).
    size_t piece = 1 + g_feed.data[g_feed.at] % 64;
    if (piece > g_feed.size - g_feed.at) piece = g_feed.size - g_feed.at;
    if (piece > size) piece = size;
    memcpy(buffer, g_feed.data + g_feed.at, piece);
    g_feed.at += piece;
    return long(piece);
}
long op_send(void*, int, const void*, size_t size) { return long(size); }
void op_close(void*, int) {}
int op_poll(void*, NetPollItem* items, size_t count, uint32_t) {
    for (size_t i = 0; i < count; i++) items[i].revents = items[i].events;
    return int(count);
}
int op_waker_open(void*) { return 3; }
bool op_waker_send(void*, int, const void*, size_t) { return true; }

const NetSocketOps kOps = {op_listen, op_accept, op_connect, op_connect_result, op_recv, op_send,
                           op_close,  op_poll,   op_waker_open, op_waker_send};

void on_event(NetConn* c, NetEvent event, void* data) {
    if (event == NetEventHttpMessage) {
        auto* hm = static_cast<NetHttpMessage*>(data);
        char value[11];
        net_http_get_var(&hm->query, "key", value, sizeof(value));
        net_match(hm->uri, "*/version");
        net_http_get_header(hm, "X-API-Token");
        if (net_match(hm->uri, "/ws")) {
            net_ws_upgrade(c, hm, nullptr);
        } else {
            net_http_reply(c, 200, nullptr, "%d", int(hm->body.len));
            net_print_json_str(c, hm->body.ptr, hm->body.len);  // any bytes, quoted as JSON
        }
    } else if (event == NetEventWsMessage) {
        auto* message = static_cast<NetWsMessage*>(data);
        net_ws_send(c, message->data.ptr, message->data.len, message->opcode);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    g_feed = {data, size, 0, false, false};
    NetSocketTransport transport{&kOps, nullptr};
    NetLimits limits = kNetLimitsDefault;
    limits.http_head_max = 512;
    limits.http_body_max = 1024;
    limits.ws_message_max = 1024;
    NetMgr* mgr = net_mgr_alloc(&transport, &limits);
    net_mgr_set_reply_headers(mgr, "Access-Control-Allow-Origin: *\r\n");
    net_http_listen(mgr, "http://0.0.0.0:80", on_event, nullptr);
    for (int round = 0; round < 64 && g_feed.at < g_feed.size; round++) net_mgr_poll(mgr, 0);
    net_mgr_poll(mgr, 0);
    net_mgr_free(mgr);
    return 0;
}
