// The accept loop the test image's servers share: a service thread listens on one TCP port and
// hands every connection to the server's own function in a thread of its own.
#pragma once

#include <cstdint>

struct TestTcpServer {
    const char* thread_name;             // the listening service thread
    const char* connection_thread_name;  // each connection's thread
    uint16_t port;
    int backlog;
    // Serves one connection; the socket is closed after it returns.
    void (*serve)(int client);
};

// `server` must live as long as the device runs.
void test_tcp_server_start(const TestTcpServer* server);
