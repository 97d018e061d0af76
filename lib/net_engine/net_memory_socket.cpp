// The in-memory network. One kernel mutex guards every socket; a thread that waits (poll, a
// client read or write) parks on its own semaphore, and every change releases all parked ones,
// which then look again.
#include "net_engine/net_memory_socket.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "dexi/core/check.h"
#include "dexi/core/kernel.h"
#include "dexi/core/mutex.h"
#include "dexi/core/semaphore.h"

namespace {

// Sockets are slots in one vector, and a handle is the slot's index. The engine's transport table
// and the client functions take the same lock and mostly share the same helpers, so both ends of
// an exchange work on the same slots. A connect creates two stream slots that name each other and
// queues the server end on the listener. Sending appends to the other slot's inbound bytes,
// receiving drains the slot's own. Calls that must wait loop: try, wait for a change, try again.
constexpr size_t kStreamCapacity = 64 * 1024;
constexpr size_t kDatagramsMax = 64;

enum class Kind { Free, Listener, Stream, Datagram };

// One record serves every kind, so a slot can change kind when it is reused. Resetting it to
// Socket{} makes it Free again.
struct Socket {
    Kind kind = Kind::Free;
    uint16_t port = 0;
    std::deque<int> pending;        // listener: accepted but not yet taken
    NetAddr peer{};                 // stream: the other end's address
    NetAddr local{};                // stream: this end's address
    int peer_fd = -1;               // stream: the other end
    std::deque<uint8_t> inbound;    // stream: bytes to read
    bool peer_closed = false;       // stream: no more bytes will come
    std::deque<std::string> datagrams;
};

}  // namespace

// The mutex guards both vectors. A semaphore is in waiters just while its thread is inside
// wait_change, which creates and frees it.
struct NetMemoryNetwork {
    DexiMutex* mutex;
    std::vector<Socket> sockets;
    std::vector<DexiSemaphore*> waiters;
};

namespace {

// Holds the mutex for a scope. wait_change releases and retakes the mutex underneath a live Lock,
// so the destructor still finds it held.
struct Lock {
    explicit Lock(NetMemoryNetwork* network) : net(network) { dexi_mutex_acquire(net->mutex, DexiWaitForever); }
    ~Lock() { dexi_mutex_release(net->mutex); }
    NetMemoryNetwork* net;
};

// Takes the lowest free slot before growing the vector: with handles 0 to 4 in use, closing 2
// makes 2 the next handle. Growing may move the slots, so a Socket pointer or reference taken
// earlier must not be used after this call.
int new_socket(NetMemoryNetwork* net, Kind kind) {
    for (size_t i = 0; i < net->sockets.size(); i++) {
        if (net->sockets[i].kind == Kind::Free) {
            net->sockets[i] = Socket{};
            net->sockets[i].kind = kind;
            return static_cast<int>(i);
        }
    }
    net->sockets.emplace_back();
    net->sockets.back().kind = kind;
    return static_cast<int>(net->sockets.size() - 1);
}

// Gives null for -1, an index past the end and a freed slot. The pointer holds until the next
// new_socket or until the lock is released.
Socket* get(NetMemoryNetwork* net, int fd) {
    if (fd < 0 || static_cast<size_t>(fd) >= net->sockets.size()) return nullptr;
    Socket* s = &net->sockets[static_cast<size_t>(fd)];
    return s->kind == Kind::Free ? nullptr : s;
}

void notify(NetMemoryNetwork* net) {
    for (DexiSemaphore* waiter : net->waiters) {
        // The semaphore holds at most one release, so several changes before the waiter runs count
        // as one wake-up.
        if (dexi_semaphore_get_count(waiter) == 0) dexi_semaphore_release(waiter);
    }
}

// Waits (with the lock released) until notified or the time-out passes.
void wait_change(NetMemoryNetwork* net, uint32_t timeout_ms) {
    // The semaphore is registered before the mutex is released. A change made between the release
    // and the acquire therefore leaves a count of 1 and the acquire returns at once; the other
    // order could lose that wake-up. The caller can't tell a change from a time-out and must check
    // its condition again.
    DexiSemaphore* waiter = dexi_semaphore_alloc(1, 0);
    net->waiters.push_back(waiter);
    dexi_mutex_release(net->mutex);
    dexi_semaphore_acquire(waiter, timeout_ms == DexiWaitForever ? DexiWaitForever : dexi_ms_to_ticks(timeout_ms));
    dexi_mutex_acquire(net->mutex, DexiWaitForever);
    // Searched for again because other threads may have joined or left the list while the lock was
    // free.
    net->waiters.erase(std::find(net->waiters.begin(), net->waiters.end(), waiter));
    dexi_semaphore_free(waiter);
}

// Creates both ends at once, so the client can write before the listener accepts. If several
// listeners share the port, the one in the highest slot gets the connection.
int connect_locked(NetMemoryNetwork* net, const uint8_t from_ip[4], uint16_t port) {
    int listener = -1;
    for (size_t i = 0; i < net->sockets.size(); i++) {
        if (net->sockets[i].kind == Kind::Listener && net->sockets[i].port == port) listener = int(i);
    }
    if (listener < 0) return -1;
    int client = new_socket(net, Kind::Stream);
    int server = new_socket(net, Kind::Stream);
    static uint16_t next_port = 40000;
    // Taken after both new_socket calls, since the second one may move the slot the first one
    // returned.
    Socket& c = net->sockets[size_t(client)];
    Socket& s = net->sockets[size_t(server)];
    c.peer_fd = server;
    s.peer_fd = client;
    c.peer = {{127, 0, 0, 1}, port};
    c.local = {{from_ip[0], from_ip[1], from_ip[2], from_ip[3]}, next_port++};
    s.peer = c.local;
    s.local = c.peer;
    net->sockets[size_t(listener)].pending.push_back(server);
    notify(net);
    return client;
}

// For a datagram, whatever does not fit in the buffer is lost with it. For a stream, the remainder
// stays for the next call.
long recv_locked(NetMemoryNetwork* net, int fd, void* buffer, size_t size) {
    Socket* s = get(net, fd);
    if (s == nullptr) return NetIoError;
    if (s->kind == Kind::Datagram) {
        if (s->datagrams.empty()) return NetIoWouldBlock;
        std::string d = std::move(s->datagrams.front());
        s->datagrams.pop_front();
        size_t n = std::min(size, d.size());
        memcpy(buffer, d.data(), n);
        return long(n);
    }
    // Bytes sent before the peer closed are still delivered; the 0 for end of stream comes after
    // the last of them.
    if (s->inbound.empty()) return s->peer_closed ? 0 : NetIoWouldBlock;
    size_t n = std::min(size, s->inbound.size());
    std::copy_n(s->inbound.begin(), n, static_cast<uint8_t*>(buffer));
    s->inbound.erase(s->inbound.begin(), s->inbound.begin() + long(n));
    // The freed room may let a writer blocked on a full buffer go on.
    notify(net);
    return long(n);
}

// Accepts only what fits. With 65000 bytes unread at the peer and a capacity of 65536, a send of
// 4096 bytes takes 536 and returns 536, and the caller must offer the rest again.
long send_locked(NetMemoryNetwork* net, int fd, const void* data, size_t size) {
    Socket* s = get(net, fd);
    if (s == nullptr || s->kind != Kind::Stream) return NetIoError;
    Socket* peer = get(net, s->peer_fd);
    if (peer == nullptr || s->peer_closed) return NetIoError;
    size_t room = kStreamCapacity - std::min(kStreamCapacity, peer->inbound.size());
    if (room == 0) return NetIoWouldBlock;
    size_t n = std::min(room, size);
    auto* bytes = static_cast<const uint8_t*>(data);
    peer->inbound.insert(peer->inbound.end(), bytes, bytes + n);
    notify(net);
    return long(n);
}

void close_locked(NetMemoryNetwork* net, int fd) {
    Socket* s = get(net, fd);
    if (s == nullptr) return;
    if (s->kind == Kind::Stream) {
        Socket* peer = get(net, s->peer_fd);
        if (peer != nullptr) {
            peer->peer_closed = true;
            // The slot may soon be reused by another connection, so the surviving end must forget
            // the handle or its sends would reach a stranger.
            peer->peer_fd = -1;
        }
    }
    if (s->kind == Kind::Listener) {
        // Connections nobody accepted have no other owner; closing them here lets their clients
        // see the end of the stream.
        for (int pending : s->pending) close_locked(net, pending);
    }
    *s = Socket{};
    notify(net);
}

uint8_t readiness(NetMemoryNetwork* net, const NetPollItem& item) {
    Socket* s = get(net, item.fd);
    // A handle that is gone reports as readable, so the poll returns and the following recv gives
    // its owner the error.
    if (s == nullptr) return NetPollRead;
    uint8_t ready = 0;
    switch (s->kind) {
        case Kind::Listener:
            if (!s->pending.empty()) ready |= NetPollRead;
            break;
        case Kind::Datagram:
            if (!s->datagrams.empty()) ready |= NetPollRead;
            break;
        case Kind::Stream: {
            if (!s->inbound.empty() || s->peer_closed) ready |= NetPollRead;
            Socket* peer = get(net, s->peer_fd);
            // Writable also when the peer is gone: the send then fails at once instead of waiting
            // for room that cannot come.
            if (peer == nullptr || peer->inbound.size() < kStreamCapacity) ready |= NetPollWrite;
            break;
        }
        case Kind::Free:
            break;
    }
    return ready & item.events;
}

// --- the transport table -------------------------------------------------------------------------

NetMemoryNetwork* net_of(void* ctx) { return static_cast<NetMemoryNetwork*>(ctx); }

// Only the port matters here: the address and the backlog are ignored.
int op_listen(void* ctx, const NetAddr* addr, int) {
    Lock lock(net_of(ctx));
    int fd = new_socket(net_of(ctx), Kind::Listener);
    net_of(ctx)->sockets[size_t(fd)].port = addr->port;
    return fd;
}

int op_accept(void* ctx, int fd, NetAddr* peer) {
    Lock lock(net_of(ctx));
    Socket* s = get(net_of(ctx), fd);
    if (s == nullptr || s->kind != Kind::Listener) return int(NetIoError);
    if (s->pending.empty()) return int(NetIoWouldBlock);
    int accepted = s->pending.front();
    s->pending.pop_front();
    *peer = net_of(ctx)->sockets[size_t(accepted)].peer;
    return accepted;
}

int op_connect(void* ctx, const NetAddr* addr) {
    Lock lock(net_of(ctx));
    static const uint8_t kLoopback[4] = {127, 0, 0, 1};
    return connect_locked(net_of(ctx), kLoopback, addr->port);
}

// connect_locked finishes the connection within the call, so there is no later outcome to report.
int op_connect_result(void*, int) { return 0; }

long op_recv(void* ctx, int fd, void* buffer, size_t size) {
    Lock lock(net_of(ctx));
    return recv_locked(net_of(ctx), fd, buffer, size);
}

long op_send(void* ctx, int fd, const void* data, size_t size) {
    Lock lock(net_of(ctx));
    return send_locked(net_of(ctx), fd, data, size);
}

void op_close(void* ctx, int fd) {
    Lock lock(net_of(ctx));
    close_locked(net_of(ctx), fd);
}

int op_poll(void* ctx, NetPollItem* items, size_t count, uint32_t timeout_ms) {
    NetMemoryNetwork* net = net_of(ctx);
    Lock lock(net);
    uint32_t start = dexi_get_tick();
    for (;;) {
        int ready = 0;
        for (size_t i = 0; i < count; i++) {
            items[i].revents = readiness(net, items[i]);
            ready += items[i].revents != 0 ? 1 : 0;
        }
        // Unsigned subtraction keeps this right when the tick counter wraps. A wake-up for an
        // unrelated socket uses up part of the time: with a time-out of 100 and a wake-up after
        // 30, the next wait is 70. A time-out of 0 checks once and returns.
        uint32_t waited = dexi_get_tick() - start;
        if (ready > 0 || waited >= timeout_ms) return ready;
        wait_change(net, timeout_ms - waited);
    }
}

int op_waker_open(void* ctx) {
    Lock lock(net_of(ctx));
    return new_socket(net_of(ctx), Kind::Datagram);
}

bool op_waker_send(void* ctx, int fd, const void* data, size_t size) {
    Lock lock(net_of(ctx));
    Socket* s = get(net_of(ctx), fd);
    // A full queue fails instead of blocking the caller, who must handle the lost wake-up.
    if (s == nullptr || s->datagrams.size() >= kDatagramsMax) return false;
    s->datagrams.emplace_back(static_cast<const char*>(data), size);
    notify(net_of(ctx));
    return true;
}

bool op_local_addr(void* ctx, int fd, NetAddr* addr) {
    Lock lock(net_of(ctx));
    Socket* s = get(net_of(ctx), fd);
    if (s == nullptr || s->kind != Kind::Stream) return false;
    *addr = s->local;
    return true;
}

// Filled by position, so the order must match the members of NetSocketOps.
constexpr NetSocketOps kMemoryOps = {
    op_listen, op_accept, op_connect,    op_connect_result, op_recv,       op_send,
    op_close,  op_poll,   op_waker_open, op_waker_send,     op_local_addr,
};

}  // namespace

NetMemoryNetwork* net_memory_network_alloc(void) {
    auto* net = new NetMemoryNetwork();
    net->mutex = dexi_mutex_alloc(DexiMutexTypeNormal);
    return net;
}

void net_memory_network_free(NetMemoryNetwork* net) {
    // A thread still parked here would wake up on a freed mutex.
    dexi_check(net->waiters.empty());
    dexi_mutex_free(net->mutex);
    delete net;
}

// The transport refers to the network, so the network must outlive every manager that uses it.
NetSocketTransport net_memory_network_transport(NetMemoryNetwork* net) { return {&kMemoryOps, net}; }

int net_memory_client_connect(NetMemoryNetwork* net, const uint8_t from_ip[4], uint16_t port) {
    Lock lock(net);
    return connect_locked(net, from_ip, port);
}

// On false, part of the data may already have reached the peer. The lock is given up inside
// wait_change, which lets the reader make room.
bool net_memory_client_write(NetMemoryNetwork* net, int fd, const void* data, size_t size) {
    Lock lock(net);
    auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        long n = send_locked(net, fd, bytes, size);
        if (n == NetIoError) return false;
        if (n == NetIoWouldBlock) {
            wait_change(net, DexiWaitForever);
            continue;
        }
        bytes += n;
        size -= size_t(n);
    }
    return true;
}

long net_memory_client_read(NetMemoryNetwork* net, int fd, void* buffer, size_t size, uint32_t timeout_ms) {
    Lock lock(net);
    uint32_t start = dexi_get_tick();
    for (;;) {
        long n = recv_locked(net, fd, buffer, size);
        // An invalid handle reads as the end of the stream, so -1 is left to mean a time-out.
        if (n != NetIoWouldBlock) return n == NetIoError ? 0 : n;
        uint32_t waited = dexi_get_tick() - start;
        if (waited >= timeout_ms) return -1;
        wait_change(net, timeout_ms - waited);
    }
}

NetAddr net_memory_client_address(NetMemoryNetwork* net, int fd) {
    NetAddr addr{};
    // op_local_addr takes the lock itself, so it is not taken here. An unknown handle leaves the
    // address all zero.
    op_local_addr(net, fd, &addr);
    return addr;
}

void net_memory_client_close(NetMemoryNetwork* net, int fd) {
    Lock lock(net);
    close_locked(net, fd);
}
