// The transport below the network engine: a small socket-shaped table the manager calls. The
// device's table runs over the IP stack's socket interface; tests use an in-memory network with
// the same semantics. Every call is non-blocking except poll, which waits on kernel objects.
#pragma once

#include <cstddef>
#include <cstdint>

// An IPv4 address and port; ip[0] is the first octet of the dotted quad.
struct NetAddr {
    uint8_t ip[4];
    uint16_t port;
};

// Results of the byte calls besides a count.
constexpr long NetIoWouldBlock = -1;
constexpr long NetIoError = -2;

enum NetPollFlag : uint8_t {
    NetPollRead = 1,   // readable, an incoming connection, end of stream or an error
    NetPollWrite = 2,  // writable, or a pending connect finished
};

struct NetPollItem {
    int fd;
    uint8_t events;   // what the caller waits for
    uint8_t revents;  // what is ready
};

struct NetSocketOps {
    // Listening stream socket on the address (all zero: every address); a handle or -1.
    int (*listen)(void* ctx, const NetAddr* addr, int backlog);
    // A pending connection's handle and peer, or NetIoWouldBlock, or NetIoError.
    int (*accept)(void* ctx, int fd, NetAddr* peer);
    // Starts a stream connection; a handle (connecting) or -1.
    int (*connect)(void* ctx, const NetAddr* addr);
    // For a connecting handle: 0 connected, NetIoWouldBlock still pending, NetIoError refused.
    int (*connect_result)(void* ctx, int fd);
    // Byte counts; 0 from recv is the end of the stream.
    long (*recv)(void* ctx, int fd, void* buffer, size_t size);
    long (*send)(void* ctx, int fd, const void* data, size_t size);
    void (*close)(void* ctx, int fd);
    // Waits until one item is ready or the time-out (ms) passes; the number of ready items.
    int (*poll)(void* ctx, NetPollItem* items, size_t count, uint32_t timeout_ms);
    // A datagram channel for waking the poller from any thread: open gives a handle that polls
    // readable while datagrams wait (read them with recv, one per call); wake sends one.
    int (*waker_open)(void* ctx);
    bool (*waker_send)(void* ctx, int fd, const void* data, size_t size);
    // The local address of a connected or connecting handle; may be null (no local addresses).
    bool (*local_addr)(void* ctx, int fd, NetAddr* addr);
};

struct NetSocketTransport {
    const NetSocketOps* ops;
    void* ctx;
};
