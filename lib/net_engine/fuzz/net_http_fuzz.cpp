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
#include "net_engine/fuzz/fuzz_feed_transport.h"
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
    g_fuzz_feed = {data, size, 0, false, {192, 168, 1, 2}, 64};
    NetSocketTransport transport{&kFuzzFeedOps, nullptr};
    NetLimits limits = kNetLimitsDefault;
    limits.http_head_max = 512;
    limits.http_body_max = 1024;
    limits.ws_message_max = 1024;
    NetMgr* mgr = net_mgr_alloc(&transport, &limits);
    net_mgr_set_reply_headers(mgr, "Access-Control-Allow-Origin: *\r\n");
    net_http_listen(mgr, "http://0.0.0.0:80", on_event, nullptr);
    for (int round = 0; round < 64 && g_fuzz_feed.at < g_fuzz_feed.size; round++) net_mgr_poll(mgr, 0);
    net_mgr_poll(mgr, 0);
    net_mgr_free(mgr);
    return 0;
}
