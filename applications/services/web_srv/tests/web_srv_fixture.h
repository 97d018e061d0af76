// What the web server's tests share: the server started in its thread on an in-memory network, and
// a client on that network that sends a raw request and reads the reply as a peer would. The
// device's own address is 10.0.4.20; the USB computer is its peer on the link.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dexi/core/thread.h"
#include "net_engine/net_memory_socket.h"
#include "web_srv/http_repeater_peers.h"
#include "web_srv/web_srv.h"

constexpr uint8_t kUsbComputer[4] = {10, 0, 4, 21};
const std::string kHost = "Host: 10.0.4.20\r\n";

const WebSrvNetworkInfo kNetworkInfo = {
    [](const uint8_t ip[4]) { return memcmp(ip, kUsbComputer, 4) == 0; },
    [](const uint8_t ip[4]) { return ip[0] == 10 && ip[1] == 0 && ip[2] == 4 && ip[3] == 20; },
    [](DexiString* out) { dexi_string_set_str(out, "kuvobar"); },
};

struct Response {
    int status = 0;
    std::string head;
    std::string body;
};

// Starts the web server's thread on a fresh in-memory network and gives the network. The server
// thread never ends, so its network lives as long as the test program.
inline NetMemoryNetwork* web_srv_fixture_start_server() {
    static auto* networks = new std::vector<NetMemoryNetwork*>();  // never destroyed
    NetMemoryNetwork* net = net_memory_network_alloc();
    networks->push_back(net);
    NetSocketTransport transport = net_memory_network_transport(net);
    web_srv_set_transport(&transport);
    web_srv_set_network_info(&kNetworkInfo);
    DexiThread* server = dexi_thread_alloc_service("WebSrv", 8192, web_srv_start, nullptr);
    dexi_thread_set_appid(server, "web_server");
    dexi_thread_start(server);
    return net;
}

// Reads one reply from the open connection `fd`: until its head and the body its Content-Length
// names have come, the server closes, or nothing arrives for `timeout_ms`. A reply cut short of
// its head gives status 0.
inline Response web_srv_fixture_read_reply(NetMemoryNetwork* net, int fd, int timeout_ms = 2000) {
    std::string bytes;
    char buffer[4096];
    for (;;) {
        long n = net_memory_client_read(net, fd, buffer, sizeof(buffer), timeout_ms);
        if (n <= 0) break;
        bytes.append(buffer, size_t(n));
        size_t head_end = bytes.find("\r\n\r\n");
        size_t length_at = bytes.find("Content-Length: ");
        if (head_end != std::string::npos && length_at != std::string::npos &&
            bytes.size() >= head_end + 4 + std::stoul(bytes.substr(length_at + 16))) {
            break;
        }
    }
    Response response;
    size_t head_end = bytes.find("\r\n\r\n");
    if (bytes.size() < 12 || head_end == std::string::npos) return response;
    response.status = std::stoi(bytes.substr(9, 3));
    response.head = bytes.substr(0, head_end + 2);
    response.body = bytes.substr(head_end + 4);
    return response;
}

// One raw request from `from` on a fresh connection; the reply as the client read it. A repeater's
// connection is registered as the device's repeaters register theirs.
inline Response web_srv_fixture_exchange(NetMemoryNetwork* net, const uint8_t from[4], const std::string& raw,
                                         int timeout_ms = 2000, bool as_repeater = false) {
    int fd = net_memory_client_connect(net, from, 80);
    EXPECT_GE(fd, 0);
    const NetAddr local = net_memory_client_address(net, fd);
    if (as_repeater) EXPECT_TRUE(http_repeater_peer_add_addr(&local));
    net_memory_client_write(net, fd, raw.data(), raw.size());
    Response response = web_srv_fixture_read_reply(net, fd, timeout_ms);
    net_memory_client_close(net, fd);
    if (as_repeater) http_repeater_peer_remove_addr(&local);
    return response;
}
