// The test image's sink on TCP port 9: reads a connection to its end and reports what arrived in
// device time, so a host program can tell the link's throughput apart from the host's speed.
#include <cstdint>
#include <cstdio>

#include "dexi/core/kernel.h"
#include "lwip/sockets.h"
#include "tcp_server.h"
#include "test_servers.h"

namespace {

void sink(int client) {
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
}

const TestTcpServer kSinkServer = {
    .thread_name = "SinkSrv",
    .connection_thread_name = "SinkConn",
    .port = 9,
    .backlog = 2,
    .serve = sink,
};

}  // namespace

void test_sink_server_start() {
    test_tcp_server_start(&kSinkServer);
}
