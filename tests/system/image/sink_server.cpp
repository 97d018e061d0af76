// The test image's sink on TCP port 9: reads a connection to its end and reports what arrived in
// device time, so a host program can tell the link's throughput apart from the host's speed.
#include <cstdint>
#include <cstdio>

#include "dexi/core/check.h"
#include "dexi/core/kernel.h"
#include "dexi/core/thread.h"
#include "lwip/sockets.h"
#include "network/network.h"
#include "test_servers.h"

namespace {

constexpr uint16_t kSinkPort = 9;
constexpr int kMaxConnections = 2;

void connection_ended(DexiThread* thread, DexiThreadState state, void*) {
    if (state == DexiThreadStateStopped) dexi_thread_free(thread);
}

int32_t sink_connection(void* context) {
    network_init_current_thread();
    const int client = static_cast<int>(reinterpret_cast<intptr_t>(context));
    char buffer[1460];
    uint64_t total = 0;
    uint32_t first_tick = 0;
    uint32_t last_tick = 0;
    for (;;) {
        const ssize_t got = lwip_recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        last_tick = dexi_get_tick();
        if (total == 0) first_tick = last_tick;
        total += static_cast<uint64_t>(got);
    }
    char line[64];
    const int length = snprintf(line, sizeof line, "%llu bytes in %lu ms\n", static_cast<unsigned long long>(total),
                                static_cast<unsigned long>(last_tick - first_tick));
    lwip_send(client, line, static_cast<size_t>(length), 0);
    lwip_close(client);
    network_deinit_current_thread();
    return 0;
}

int32_t sink_server(void*) {
    network_init_current_thread();
    const int listener = lwip_socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_len = sizeof address;
    address.sin_family = AF_INET;
    address.sin_port = lwip_htons(kSinkPort);
    address.sin_addr.s_addr = lwip_htonl(INADDR_ANY);
    dexi_check(lwip_bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
    dexi_check(lwip_listen(listener, kMaxConnections) == 0);
    for (;;) {
        const int client = lwip_accept(listener, nullptr, nullptr);
        if (client < 0) continue;
        DexiThread* thread = dexi_thread_alloc_ex("SinkConn", 4096, sink_connection, reinterpret_cast<void*>(static_cast<intptr_t>(client)));
        dexi_thread_set_state_callback(thread, connection_ended);
        dexi_thread_start(thread);
    }
}

}  // namespace

void test_sink_server_start() {
    DexiThread* thread = dexi_thread_alloc_service("SinkSrv", 2048, sink_server, nullptr);
    dexi_thread_start(thread);
}
