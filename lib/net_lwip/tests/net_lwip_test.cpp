// The engine on the device's IP stack: a server thread polls lwIP sockets while a client in the
// test thread speaks HTTP to it over the loopback interface, and another thread wakes the
// client's connection. lwIP keeps process-wide state, so the stack starts once per test program
// run (ctest runs every test on its own).
#include <gtest/gtest.h>

#include <string>

#include "dexi/core/kernel.h"
#include "dexi/core/thread.h"
#include "firmware_test.h"
#include "lwip/sockets.h"
#include "net_engine/net_engine.h"
#include "net_lwip/net_lwip_socket.h"
#include "network/network.h"

namespace {

NetMgr* g_mgr = nullptr;
unsigned long g_last_request_conn = 0;
NetAddr g_last_request_peer{};

void on_event(NetConn* c, NetEvent event, void* data) {
    if (event == NetEventHttpMessage) {
        auto* hm = static_cast<NetHttpMessage*>(data);
        g_last_request_conn = c->id;
        g_last_request_peer = c->peer;
        if (!net_match(hm->uri, "/later")) net_http_reply(c, 200, nullptr, "%.*s", int(hm->uri.len), hm->uri.ptr);
    } else if (event == NetEventWakeup) {
        auto* bytes = static_cast<NetStr*>(data);
        net_http_reply(c, 200, nullptr, "woken %.*s", int(bytes->len), bytes->ptr);
    }
}

int32_t server(void*) {
    NetSocketTransport transport = net_lwip_transport();
    g_mgr = net_mgr_alloc(&transport, nullptr);
    net_http_listen(g_mgr, "http://0.0.0.0:8080", on_event, nullptr);
    for (;;) net_mgr_poll(g_mgr, 1000);
}

std::string read_reply(int fd, size_t at_least) {
    std::string text;
    char buffer[512];
    while (text.size() < at_least) {
        ssize_t n = lwip_recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0) break;
        text.append(buffer, size_t(n));
    }
    return text;
}

TEST(NetLwip, HttpAndWakeupsOverTheLoopback) {
    firmware_test_run([] {
        network_on_system_start();
        network_init_current_thread();
        DexiThread* thread = dexi_thread_alloc_service("EngineSrv", 4096, server, nullptr);
        dexi_thread_start(thread);
        dexi_delay_ms(10);

        int fd = lwip_socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_len = sizeof(address);
        address.sin_family = AF_INET;
        address.sin_port = lwip_htons(8080);
        address.sin_addr.s_addr = lwip_htonl(INADDR_LOOPBACK);
        ASSERT_EQ(lwip_connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        const char pipelined[] = "GET /one HTTP/1.1\r\n\r\nGET /two HTTP/1.1\r\n\r\n";
        lwip_send(fd, pipelined, sizeof(pipelined) - 1, 0);
        const std::string expected =
            "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n/one" "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n/two";
        EXPECT_EQ(read_reply(fd, expected.size()), expected);

        const char later[] = "GET /later HTTP/1.1\r\n\r\n";
        lwip_send(fd, later, sizeof(later) - 1, 0);
        dexi_delay_ms(50);
        EXPECT_TRUE(net_wakeup(g_mgr, g_last_request_conn, "now", 3));
        const std::string woken = "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nwoken now";
        EXPECT_EQ(read_reply(fd, woken.size()), woken);
        lwip_close(fd);

        // An engine client knows its own end: the address and port the server sees as its peer
        // (the web server recognises the device's repeaters by it).
        NetSocketTransport transport = net_lwip_transport();
        NetMgr* client_mgr = net_mgr_alloc(&transport, nullptr);
        bool answered = false;
        NetConn* client = net_http_connect(client_mgr, "tcp://127.0.0.1:8080",
                                           [](NetConn* c, NetEvent event, void*) {
                                               if (event == NetEventConnect) net_printf(c, "GET /mine HTTP/1.1\r\n\r\n");
                                               if (event == NetEventHttpMessage) *static_cast<bool*>(c->fn_data) = true;
                                           },
                                           &answered);
        ASSERT_NE(client, nullptr);
        const NetAddr local = client->local;
        for (int i = 0; i < 100 && !answered; i++) net_mgr_poll(client_mgr, 10);
        EXPECT_TRUE(answered);
        EXPECT_EQ(local.ip[0], 127);
        EXPECT_NE(local.port, 0);
        EXPECT_EQ(local.port, g_last_request_peer.port);
        EXPECT_EQ(local.ip[3], g_last_request_peer.ip[3]);
        net_mgr_free(client_mgr);
        network_deinit_current_thread();
    });
}

}  // namespace
