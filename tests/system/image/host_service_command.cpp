// Test image only: "tcp_ask PORT TEXT" connects to PORT of the computer on the USB cable
// (10.0.4.21), sends TEXT and a line end, and prints what comes back until the peer closes (or
// 5 s of quiet), so system tests can reach a host program through --host-service.
//
// This file includes lwIP's socket header and so none of the host's socket headers.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/cli.h"
#include "dexi/core/record.h"
#include "dexi/core/string.h"
#include "lwip/sockets.h"
#include "network/network.h"
#include "test_servers.h"

namespace {

void tcp_ask_command(PipeSide*, DexiString* args, void*) {
    const char* text = dexi_string_get_cstr(args);
    char* rest = nullptr;
    const unsigned long port = strtoul(text, &rest, 10);
    if (port == 0 || port > 65535 || *rest != ' ') {
        printf("usage: tcp_ask PORT TEXT\r\n");
        return;
    }
    dexi_record_open(RECORD_NETWORK);
    network_init_current_thread();
    const int fd = lwip_socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_len = sizeof(sa);
    sa.sin_family = AF_INET;
    sa.sin_port = lwip_htons(uint16_t(port));
    sa.sin_addr.s_addr = lwip_htonl(0x0A000415);  // 10.0.4.21
    int timeout_ms = 5000;
    timeval timeout{timeout_ms / 1000, 0};
    lwip_setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (lwip_connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        printf("connect failed\r\n");
    } else {
        lwip_send(fd, rest + 1, strlen(rest + 1), 0);
        lwip_send(fd, "\n", 1, 0);
        char buffer[256];
        ssize_t n;
        printf("answer: ");
        while ((n = lwip_recv(fd, buffer, sizeof buffer - 1, 0)) > 0) {
            buffer[n] = '\0';
            printf("%s", buffer);
        }
        printf("\r\nclosed\r\n");
    }
    lwip_close(fd);
    network_deinit_current_thread();
    dexi_record_close(RECORD_NETWORK);
}

}  // namespace

void test_tcp_ask_command_add() {
    auto* registry = static_cast<CliRegistry*>(dexi_record_open(RECORD_CLI));
    cli_registry_add_command(registry, "tcp_ask", CliCommandFlagParallelSafe, tcp_ask_command, nullptr);
    dexi_record_close(RECORD_CLI);
}
