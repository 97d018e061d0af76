// Test image only: "net_ask HOST PORT TEXT [udp]" resolves HOST (a name, through the network's
// name server, or an address), sends TEXT and a line end over TCP (or as one datagram with "udp")
// and prints what comes back ("answer: ...", until the peer closes or 5 s of quiet), so system
// tests can reach a host program through --host-service names over Wi-Fi. It first waits (up to
// 20 s) for the Wi-Fi interface to have an address.
//
// This file includes lwIP's socket header and so none of the host's socket headers.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/cli.h"
#include "dexi/core/record.h"
#include "dexi/core/string.h"
#include "dexi/core/kernel.h"
#include "lwip/netdb.h"
#include "lwip/netif.h"
#include "lwip/tcpip.h"
#include "lwip/sockets.h"
#include "network/network.h"
#include "test_servers.h"

namespace {

// Waits (up to 20 s) until the Wi-Fi interface (the default one) has an address: a script may come before the join.
void wait_for_address() {
    for (int i = 0; i < 200; i++) {
        LOCK_TCPIP_CORE();
        const bool ready = netif_default != nullptr && netif_default->name[0] == 'W' &&
                           !ip4_addr_isany_val(*netif_ip4_addr(netif_default));
        UNLOCK_TCPIP_CORE();
        if (ready) return;
        dexi_delay_ms(100);
    }
}

void ask(const char* host, unsigned long port, const char* text, bool udp) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = udp ? SOCK_DGRAM : SOCK_STREAM;
    addrinfo* found = nullptr;
    if (lwip_getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) {
        printf("no address for %s\r\n", host);
        return;
    }
    sockaddr_in sa = *reinterpret_cast<sockaddr_in*>(found->ai_addr);
    lwip_freeaddrinfo(found);
    sa.sin_port = lwip_htons(uint16_t(port));
    const int fd = lwip_socket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, 0);
    timeval timeout{5, 0};
    lwip_setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (lwip_connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        printf("connect failed\r\n");
    } else {
        char line[128];
        snprintf(line, sizeof line, "%s\n", text);
        lwip_send(fd, line, strlen(line), 0);
        char buffer[256];
        ssize_t n;
        printf("answer: ");
        while ((n = lwip_recv(fd, buffer, sizeof buffer - 1, 0)) > 0) {
            buffer[n] = '\0';
            printf("%s", buffer);
            if (udp) break;
        }
        printf("\r\nclosed\r\n");
    }
    lwip_close(fd);
}

void net_ask_command(PipeSide*, DexiString* args, void*) {
    char host[64], text[64], mode[8] = "";
    unsigned long port = 0;
    if (sscanf(dexi_string_get_cstr(args), "%63s %lu %63s %7s", host, &port, text, mode) < 3 || port == 0 ||
        port > 65535) {
        printf("usage: net_ask HOST PORT TEXT [udp]\r\n");
        return;
    }
    dexi_record_open(RECORD_NETWORK);
    network_init_current_thread();
    wait_for_address();
    ask(host, port, text, strcmp(mode, "udp") == 0);
    network_deinit_current_thread();
    dexi_record_close(RECORD_NETWORK);
}

}  // namespace

void test_net_ask_command_add() {
    auto* registry = static_cast<CliRegistry*>(dexi_record_open(RECORD_CLI));
    cli_registry_add_command(registry, "net_ask", CliCommandFlagParallelSafe, net_ask_command, nullptr);
    dexi_record_close(RECORD_CLI);
}
