// The test image's echo server on TCP port 7: every connection gets back what it sends, in a
// thread of its own, until it closes.
#include "lwip/sockets.h"
#include "tcp_server.h"
#include "test_servers.h"

namespace {

void echo(int client) {
    char buffer[1460];
    for (;;) {
        const ssize_t got = lwip_recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        if (lwip_send(client, buffer, static_cast<size_t>(got), 0) != got) break;
    }
}

const TestTcpServer kEchoServer = {
    .thread_name = "EchoSrv",
    .connection_thread_name = "EchoConn",
    .port = 7,
    .backlog = 4,
    .serve = echo,
};

}  // namespace

void test_echo_server_start() {
    test_tcp_server_start(&kEchoServer);
}
