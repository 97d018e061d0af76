// UDP sockets of lwIP as the engine's datagram transport. Sockets are non-blocking; wait is
// lwip_poll on one socket; resolve asks lwIP's DNS client (which answers dotted quads itself)
// and blocks the calling thread until it answers or gives up.
//
// This file includes lwIP's socket header and so none of the host's socket headers.
#include "net_lwip/net_lwip_datagram.h"

#include "dexi/core/record.h"
#include "lwip/api.h"
#include "lwip/sockets.h"
#include "network/network.h"

namespace {

sockaddr_in to_sockaddr(const NetAddr* addr) {
    sockaddr_in sa{};
    sa.sin_len = sizeof(sa);
    sa.sin_family = AF_INET;
    sa.sin_port = lwip_htons(addr->port);
    sa.sin_addr.s_addr = lwip_htonl((uint32_t(addr->ip[0]) << 24) | (uint32_t(addr->ip[1]) << 16) |
                                    (uint32_t(addr->ip[2]) << 8) | addr->ip[3]);
    return sa;
}

int op_open(void*) {
    int fd = lwip_socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return -1;
    lwip_fcntl(fd, F_SETFL, O_NONBLOCK);
    return fd;
}

bool op_send_to(void*, int fd, const NetAddr* to, const void* data, size_t size) {
    sockaddr_in sa = to_sockaddr(to);
    return lwip_sendto(fd, data, size, 0, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == ssize_t(size);
}

long op_recv_from(void*, int fd, NetAddr* from, void* buffer, size_t size) {
    sockaddr_in sa{};
    socklen_t len = sizeof(sa);
    ssize_t n = lwip_recvfrom(fd, buffer, size, 0, reinterpret_cast<sockaddr*>(&sa), &len);
    if (n < 0) return (errno == EWOULDBLOCK || errno == EAGAIN) ? NetIoWouldBlock : NetIoError;
    uint32_t ip = lwip_ntohl(sa.sin_addr.s_addr);
    *from = {{uint8_t(ip >> 24), uint8_t(ip >> 16), uint8_t(ip >> 8), uint8_t(ip)}, lwip_ntohs(sa.sin_port)};
    return long(n);
}

bool op_wait(void*, int fd, uint32_t timeout_ms) {
    pollfd item{fd, POLLIN, 0};
    return lwip_poll(&item, 1, int(timeout_ms)) > 0 && (item.revents & (POLLIN | POLLERR)) != 0;
}

void op_close(void*, int fd) { lwip_close(fd); }

bool op_resolve(void*, const char* host, NetAddr* addr) {
    ip_addr_t resolved{};
    if (netconn_gethostbyname(host, &resolved) != ERR_OK || !IP_IS_V4(&resolved)) return false;
    uint32_t ip = lwip_ntohl(ip4_addr_get_u32(ip_2_ip4(&resolved)));
    addr->ip[0] = uint8_t(ip >> 24);
    addr->ip[1] = uint8_t(ip >> 16);
    addr->ip[2] = uint8_t(ip >> 8);
    addr->ip[3] = uint8_t(ip);
    return true;
}

constexpr NetDatagramOps kLwipDatagramOps = {op_open, op_send_to, op_recv_from, op_wait, op_close, op_resolve};

}  // namespace

NetDatagramTransport net_lwip_datagram_transport(void) {
    dexi_record_open(RECORD_NETWORK);  // the stack runs from here on
    network_init_current_thread();
    return {&kLwipDatagramOps, nullptr};
}
