// The test image's echo server on TCP port 7: every connection gets back what it sends, in a
// thread of its own, until it closes.
#include <cstdint>

#include "dexi/core/check.h"
#include "dexi/core/thread.h"
#include "lwip/sockets.h"
#include "network/network.h"
#include "test_servers.h"

namespace {

constexpr uint16_t kEchoPort = 7;
constexpr int kMaxConnections = 4;

void connection_ended(DexiThread* thread, DexiThreadState state, void*) {
    if (state == DexiThreadStateStopped) dexi_thread_free(thread);
}

int32_t echo_connection(void* context) {
    network_init_current_thread();
    const int client = static_cast<int>(reinterpret_cast<intptr_t>(context));
    char buffer[1460];
    for (;;) {
        const ssize_t got = lwip_recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        if (lwip_send(client, buffer, static_cast<size_t>(got), 0) != got) break;
    }
    lwip_close(client);
    network_deinit_current_thread();
    return 0;
}

int32_t echo_server(void*) {
    network_init_current_thread();
    const int listener = lwip_socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_len = sizeof address;
    address.sin_family = AF_INET;
    address.sin_port = lwip_htons(kEchoPort);
    address.sin_addr.s_addr = lwip_htonl(INADDR_ANY);
    dexi_check(lwip_bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
    dexi_check(lwip_listen(listener, kMaxConnections) == 0);
    for (;;) {
        const int client = lwip_accept(listener, nullptr, nullptr);
        if (client < 0) continue;
        DexiThread* thread = dexi_thread_alloc_ex("EchoConn", 4096, echo_connection, reinterpret_cast<void*>(static_cast<intptr_t>(client)));
        dexi_thread_set_state_callback(thread, connection_ended);
        dexi_thread_start(thread);
    }
}

}  // namespace

void test_echo_server_start() {
    DexiThread* thread = dexi_thread_alloc_service("EchoSrv", 2048, echo_server, nullptr);
    dexi_thread_start(thread);
}
