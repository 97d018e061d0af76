// Datagrams below the network engine's clients that speak UDP (the SNTP client): a small table of
// socket-shaped calls. The device's table runs over the IP stack's UDP sockets; tests give their
// own. Every call but wait and resolve returns at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net_engine/net_socket.h"

struct NetDatagramOps {
    // A UDP socket on any local port; a handle or -1.
    int (*open)(void* ctx);
    bool (*send_to)(void* ctx, int fd, const NetAddr* to, const void* data, size_t size);
    // One datagram and its sender: its size, NetIoWouldBlock or NetIoError.
    long (*recv_from)(void* ctx, int fd, NetAddr* from, void* buffer, size_t size);
    // Waits until a datagram waits or `timeout_ms` passes; true when one waits.
    bool (*wait)(void* ctx, int fd, uint32_t timeout_ms);
    void (*close)(void* ctx, int fd);
    // A host name (through DNS) or a dotted quad to its address; the port is left alone.
    bool (*resolve)(void* ctx, const char* host, NetAddr* addr);
};

struct NetDatagramTransport {
    const NetDatagramOps* ops;
    void* ctx;
};
