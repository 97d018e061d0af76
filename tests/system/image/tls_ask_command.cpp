// Test image only: "tls_ask PORT NAME TEXT" opens a TLS connection (the device's identity, ALPN
// "mqtt", the card's CA bundle, NAME as the server's name) to PORT of the computer on the USB
// cable (10.0.4.21) through the network engine, sends TEXT and a line end, and prints what comes
// back until the peer closes (or 5 s of quiet). It prints the handshake's figures: device time and
// the device heap it took; under callgrind (started with --collect-atstart=no) the handshake's
// instructions are collected alone and dumped as "tls handshake". The log runs at debug level
// meanwhile.
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/cli.h"
#include "dexi/core/kernel.h"
#include "dexi/core/log.h"
#include "dexi/core/memmgr.h"
#include "dexi/core/record.h"
#include "net_engine/net_engine.h"
#include "net_lwip/net_lwip_socket.h"
#include "net_tls/net_tls.h"
#include "test_servers.h"

namespace {

constexpr uint32_t kQuietMs = 5000;

struct Ask {
    std::string text;
    bool done = false;
    uint32_t started_ms = 0;
    uint32_t last_activity_ms = 0;
    size_t free_before = 0;
    size_t lowest_free = 0;
    bool collecting = false;
};

void stop_collecting(Ask* ask) {
    if (!ask->collecting) return;
    CALLGRIND_TOGGLE_COLLECT;
    CALLGRIND_DUMP_STATS_AT("tls handshake");
    ask->collecting = false;
}

void on_event(NetConn* c, NetEvent event, void* data) {
    auto* ask = static_cast<Ask*>(c->fn_data);
    const uint32_t now = dexi_get_tick();
    size_t free_now = memmgr_get_free_heap();
    if (free_now < ask->lowest_free) ask->lowest_free = free_now;
    if (event == NetEventConnect || event == NetEventError || event == NetEventClose) stop_collecting(ask);
    if (event == NetEventConnect) {
        const size_t watermark = memmgr_get_minimum_free_heap();
        const size_t lowest = watermark < ask->lowest_free ? watermark : ask->lowest_free;
        printf("TLS connected in %lu ms\r\n", static_cast<unsigned long>(now - ask->started_ms));
        printf("handshake heap peak: %lu bytes, held after: %lu bytes\r\n",
               static_cast<unsigned long>(ask->free_before - lowest),
               static_cast<unsigned long>(ask->free_before > free_now ? ask->free_before - free_now : 0));
        net_send(c, ask->text.data(), ask->text.size());
        net_send(c, "\n", 1);
        printf("answer: ");
    } else if (event == NetEventRead) {
        printf("%.*s", static_cast<int>(c->recv.len), reinterpret_cast<const char*>(c->recv.buf));
        net_iobuf_del(&c->recv, 0, c->recv.len);
    } else if (event == NetEventError) {
        printf("TLS connect failed: %s\r\n", static_cast<const char*>(data));
    } else if (event == NetEventClose) {
        printf("\r\nclosed after %lu ms\r\n", static_cast<unsigned long>(now - ask->started_ms));
        ask->done = true;
    }
    if (event != NetEventPoll) ask->last_activity_ms = now;
}

void tls_ask_command(PipeSide*, DexiString* args, void*) {
    const std::string line = dexi_string_get_cstr(args);
    const size_t first = line.find(' ');
    const size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
    const unsigned long port = strtoul(line.c_str(), nullptr, 10);
    if (second == std::string::npos || port == 0 || port > 65535) {
        printf("usage: tls_ask PORT NAME TEXT\r\n");
        return;
    }
    const std::string name = line.substr(first + 1, second - first - 1);
    Ask ask;
    ask.text = line.substr(second + 1);

    // The handshake's own lines (key store answers, "TLS handshake done") are debug lines.
    const DexiLogLevel level = dexi_log_get_level();
    dexi_log_set_level(DexiLogLevelDebug);
    const NetSocketTransport ip = net_lwip_transport();
    const NetTlsConfig config = {name.c_str(), "mqtt", "/ext/apps_assets/ca/cacert.pem", true};
    NetSocketTransport* tls = net_tls_transport_alloc(&ip, &config);
    NetMgr* mgr = net_mgr_alloc(tls, &kNetLimitsDefault);
    ask.free_before = memmgr_get_free_heap();
    ask.lowest_free = ask.free_before;
    ask.started_ms = ask.last_activity_ms = dexi_get_tick();
    CALLGRIND_ZERO_STATS;
    CALLGRIND_TOGGLE_COLLECT;
    ask.collecting = true;
    const std::string url = "tcp://10.0.4.21:" + std::to_string(port);
    if (net_connect(mgr, url.c_str(), on_event, &ask) == nullptr) {
        printf("TLS connect failed: no connection\r\n");
        ask.done = true;
    }
    while (!ask.done && dexi_get_tick() - ask.last_activity_ms < kQuietMs) net_mgr_poll(mgr, 100);
    net_mgr_free(mgr);
    net_tls_transport_free(tls);
    stop_collecting(&ask);
    dexi_log_set_level(level);
}

}  // namespace

void test_tls_ask_command_add() {
    auto* registry = static_cast<CliRegistry*>(dexi_record_open(RECORD_CLI));
    cli_registry_add_command(registry, "tls_ask", CliCommandFlagParallelSafe, tls_ask_command, nullptr);
    dexi_record_close(RECORD_CLI);
}
