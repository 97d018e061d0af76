// The engine's transport on the device: lwIP's socket interface. Every socket is non-blocking;
// poll is lwip_poll, which waits on the calling thread's semaphore. The waker is a UDP socket on
// the loopback interface that datagrams are sent to from any thread.
//
// This file includes lwIP's socket header and so none of the host's socket headers.
#include "net_lwip/net_lwip_socket.h"

#include "lwip/sockets.h"
#include "network/network.h"
#include "dexi/core/check.h"
#include "dexi/core/record.h"

namespace {

// Largest number of sockets one poll looks at; more connections than this are refused earlier.
constexpr size_t kPollItemsMax = 40;

void set_nonblocking(int fd) { lwip_fcntl(fd, F_SETFL, O_NONBLOCK); }

sockaddr_in to_sockaddr(const NetAddr* addr) {
    sockaddr_in sa{};
    sa.sin_len = sizeof(sa);
    sa.sin_family = AF_INET;
    sa.sin_port = lwip_htons(addr->port);
    sa.sin_addr.s_addr = lwip_htonl((uint32_t(addr->ip[0]) << 24) | (uint32_t(addr->ip[1]) << 16) |
                                    (uint32_t(addr->ip[2]) << 8) | addr->ip[3]);
    return sa;
}

NetAddr from_sockaddr(const sockaddr_in& sa) {
    uint32_t ip = lwip_ntohl(sa.sin_addr.s_addr);
    return {{uint8_t(ip >> 24), uint8_t(ip >> 16), uint8_t(ip >> 8), uint8_t(ip)}, lwip_ntohs(sa.sin_port)};
}

long byte_result(ssize_t n) {
    if (n >= 0) return long(n);
    return (errno == EWOULDBLOCK || errno == EAGAIN) ? NetIoWouldBlock : NetIoError;
}

int op_listen(void*, const NetAddr* addr, int backlog) {
    // The stack keeps room in its accept mailbox for this many connections; a larger backlog
    // would let a burst of connections overflow it.
    if (backlog > ORVEX_LISTEN_BACKLOG_MAX) backlog = ORVEX_LISTEN_BACKLOG_MAX;
    int fd = lwip_socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    int on = 1;
    lwip_setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in sa = to_sockaddr(addr);
    if (lwip_bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 || lwip_listen(fd, backlog) != 0) {
        lwip_close(fd);
        return -1;
    }
    set_nonblocking(fd);
    return fd;
}

int op_accept(void*, int fd, NetAddr* peer) {
    sockaddr_in sa{};
    socklen_t len = sizeof(sa);
    int accepted = lwip_accept(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    if (accepted < 0) return int(byte_result(-1));
    set_nonblocking(accepted);
    int on = 1;
    lwip_setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    *peer = from_sockaddr(sa);
    return accepted;
}

int op_connect(void*, const NetAddr* addr) {
    int fd = lwip_socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    set_nonblocking(fd);
    sockaddr_in sa = to_sockaddr(addr);
    if (lwip_connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 && errno != EINPROGRESS) {
        lwip_close(fd);
        return -1;
    }
    return fd;
}

int op_connect_result(void*, int fd) {
    int error = 0;
    socklen_t len = sizeof(error);
    if (lwip_getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return int(NetIoError);
    if (error == EINPROGRESS) return int(NetIoWouldBlock);
    return error == 0 ? 0 : int(NetIoError);
}

long op_recv(void*, int fd, void* buffer, size_t size) { return byte_result(lwip_recv(fd, buffer, size, 0)); }
long op_send(void*, int fd, const void* data, size_t size) { return byte_result(lwip_send(fd, data, size, 0)); }
void op_close(void*, int fd) { lwip_close(fd); }

int op_poll(void*, NetPollItem* items, size_t count, uint32_t timeout_ms) {
    dexi_check(count <= kPollItemsMax);
    pollfd fds[kPollItemsMax];
    for (size_t i = 0; i < count; i++) {
        fds[i] = {items[i].fd, short(((items[i].events & NetPollRead) ? POLLIN : 0) |
                                     ((items[i].events & NetPollWrite) ? POLLOUT : 0)), 0};
    }
    int ready = lwip_poll(fds, nfds_t(count), int(timeout_ms));
    for (size_t i = 0; i < count; i++) {
        uint8_t revents = 0;
        if (fds[i].revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) revents |= NetPollRead;
        if (fds[i].revents & POLLOUT) revents |= NetPollWrite;
        items[i].revents = uint8_t(revents & items[i].events);
        // An error shows on the side the caller waits for, so a writer learns of it too.
        if ((fds[i].revents & (POLLERR | POLLHUP | POLLNVAL)) && items[i].events != 0) {
            items[i].revents |= uint8_t(items[i].events & (NetPollRead | NetPollWrite));
        }
    }
    return ready < 0 ? 0 : ready;
}

int op_waker_open(void*) {
    int fd = lwip_socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return -1;
    NetAddr loopback{{127, 0, 0, 1}, 0};
    sockaddr_in sa = to_sockaddr(&loopback);
    if (lwip_bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
        lwip_close(fd);
        return -1;
    }
    // Sending to itself: the socket's own address is where every wake-up goes.
    socklen_t len = sizeof(sa);
    lwip_getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    lwip_connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
    set_nonblocking(fd);
    return fd;
}

bool op_waker_send(void*, int fd, const void* data, size_t size) { return lwip_send(fd, data, size, 0) == ssize_t(size); }

bool op_local_addr(void*, int fd, NetAddr* addr) {
    sockaddr_in sa{};
    socklen_t len = sizeof(sa);
    if (lwip_getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return false;
    *addr = from_sockaddr(sa);
    return true;
}

constexpr NetSocketOps kLwipOps = {
    op_listen, op_accept, op_connect,    op_connect_result, op_recv,       op_send,
    op_close,  op_poll,   op_waker_open, op_waker_send,     op_local_addr,
};

}  // namespace

NetSocketTransport net_lwip_transport(void) {
    dexi_record_open(RECORD_NETWORK);  // the stack runs from here on; the record stays open
    network_init_current_thread();
    return {&kLwipOps, nullptr};
}
