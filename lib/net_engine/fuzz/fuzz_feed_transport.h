// A socket transport for the engine's fuzz targets: one listener, one accepted peer whose bytes
// are the fuzz input, cut into reads whose sizes the input itself chooses; sends always succeed
// and every poll reports every socket ready. No kernel, no network.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "net_engine/net_engine.h"

struct FuzzFeed {
    const uint8_t* data;
    size_t size;
    size_t at;
    bool accepted;
    uint8_t peer[4];   // the accepted peer's address
    size_t max_piece;  // the longest read; the byte at the cut picks 1 to max_piece
};

inline FuzzFeed g_fuzz_feed;

inline int fuzz_feed_listen(void*, const NetAddr*, int) { return 1; }
inline int fuzz_feed_accept(void*, int, NetAddr* peer) {
    if (g_fuzz_feed.accepted) return int(NetIoWouldBlock);
    g_fuzz_feed.accepted = true;
    const uint8_t* ip = g_fuzz_feed.peer;
    *peer = {{ip[0], ip[1], ip[2], ip[3]}, 5000};
    return 2;
}
inline int fuzz_feed_connect(void*, const NetAddr*) { return -1; }
inline int fuzz_feed_connect_result(void*, int) { return 0; }
inline long fuzz_feed_recv(void*, int fd, void* buffer, size_t size) {
    FuzzFeed& feed = g_fuzz_feed;
    if (fd != 2) return NetIoWouldBlock;
    if (feed.at >= feed.size) return 0;
    size_t piece = 1 + feed.data[feed.at] % feed.max_piece;
    if (piece > feed.size - feed.at) piece = feed.size - feed.at;
    if (piece > size) piece = size;
    memcpy(buffer, feed.data + feed.at, piece);
    feed.at += piece;
    return long(piece);
}
inline long fuzz_feed_send(void*, int, const void*, size_t size) { return long(size); }
inline void fuzz_feed_close(void*, int) {}
inline int fuzz_feed_poll(void*, NetPollItem* items, size_t count, uint32_t) {
    for (size_t i = 0; i < count; i++) items[i].revents = items[i].events;
    return int(count);
}
inline int fuzz_feed_waker_open(void*) { return 3; }
inline bool fuzz_feed_waker_send(void*, int, const void*, size_t) { return true; }

inline const NetSocketOps kFuzzFeedOps = {fuzz_feed_listen, fuzz_feed_accept,  fuzz_feed_connect,
                                          fuzz_feed_connect_result, fuzz_feed_recv, fuzz_feed_send,
                                          fuzz_feed_close, fuzz_feed_poll, fuzz_feed_waker_open,
                                          fuzz_feed_waker_send};
