// The accept loop of the test image's servers. Each connection thread frees itself when it stops,
// and a connection carries its server along in a small block freed with it.
#include "tcp_server.h"

#include <cstdlib>

#include "dexi/core/check.h"
#include "dexi/core/thread.h"
#include "lwip/sockets.h"
#include "network/network.h"

namespace {

constexpr size_t kServiceStackSize = 2048;
// Larger than the listener's stack because the serve function runs on it: the echo and sink
// servers each keep a 1460-byte buffer there.
constexpr size_t kConnectionStackSize = 4096;

// Allocated by the accept loop and owned by the connection's thread from its start on.
struct Connection {
    const TestTcpServer* server;
    int client;
};

void connection_ended(DexiThread* thread, DexiThreadState state, void*) {
    // Other state changes are passed over, since the thread still needs its memory until it has
    // stopped. Nothing joins these threads, so this is where they are released.
    if (state == DexiThreadStateStopped) dexi_thread_free(thread);
}

int32_t serve_connection(void* context) {
    // The network set-up of this thread encloses its socket calls: it comes before the first one
    // and is undone after the close.
    network_init_current_thread();
    auto* connection = static_cast<Connection*>(context);
    connection->server->serve(connection->client);
    lwip_close(connection->client);
    free(connection);
    network_deinit_current_thread();
    return 0;
}

int32_t accept_connections(void* context) {
    const auto* server = static_cast<const TestTcpServer*>(context);
    network_init_current_thread();
    const int listener = lwip_socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    // lwIP's address structure carries its own length, unlike the one on Linux.
    address.sin_len = sizeof address;
    address.sin_family = AF_INET;
    address.sin_port = lwip_htons(server->port);
    address.sin_addr.s_addr = lwip_htonl(INADDR_ANY);
    dexi_check(lwip_bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
    dexi_check(lwip_listen(listener, server->backlog) == 0);
    for (;;) {
        const int client = lwip_accept(listener, nullptr, nullptr);
        if (client < 0) continue;
        // On the heap, because the loop goes back to accept the next client while the new thread
        // is still using the block.
        auto* connection = static_cast<Connection*>(malloc(sizeof(Connection)));
        *connection = Connection{server, client};
        DexiThread* thread = dexi_thread_alloc_ex(server->connection_thread_name, kConnectionStackSize,
                                                  serve_connection, connection);
        // Set before the start, so that even a connection that ends at once is seen stopping and
        // its thread is freed.
        dexi_thread_set_state_callback(thread, connection_ended);
        dexi_thread_start(thread);
    }
}

}  // namespace

void test_tcp_server_start(const TestTcpServer* server) {
    dexi_check(server && server->serve);
    // The cast only fits the thread's untyped context; accept_connections turns it back to const
    // and does not write to it.
    DexiThread* thread = dexi_thread_alloc_service(server->thread_name, kServiceStackSize, accept_connections,
                                                   const_cast<TestTcpServer*>(server));
    dexi_thread_start(thread);
}
