// The registered repeater connections: a few loopback ports, shared by the repeaters' threads and
// the web server's, each use inside a critical section.
#include "web_srv/http_repeater_peers.h"

#include "dexi/core/kernel.h"

namespace {

// Static storage starts zeroed, so every slot begins free. The port and kind are written together
// under the critical section, so a reader never pairs one connection's port with another's kind.
struct Slot {
    uint16_t port;  // 0: free
    HttpRepeater kind;
};

Slot g_slots[kHttpRepeaterPeersMax];

bool is_loopback(const NetAddr* addr) {
    return addr->ip[0] == 127 && addr->ip[1] == 0 && addr->ip[2] == 0 && addr->ip[3] == 1;
}

}  // namespace

bool http_repeater_peer_add_addr_as(const NetAddr* local, HttpRepeater kind) {
    // Port 0 must be refused because it marks a free slot: storing it would report success and
    // leave the slot free.
    if (local == nullptr || !is_loopback(local) || local->port == 0 || kind == HttpRepeaterNone) return false;
    DexiCriticalSection section;
    for (Slot& slot : g_slots) {
        if (slot.port == 0) {
            slot = {local->port, kind};
            return true;
        }
    }
    return false;
}

bool http_repeater_peer_add_addr(const NetAddr* local) { return http_repeater_peer_add_addr_as(local, HttpRepeaterLocalLink); }

void http_repeater_peer_remove_addr(const NetAddr* local) {
    if (local == nullptr || local->port == 0) return;
    DexiCriticalSection section;
    for (Slot& slot : g_slots) {
        if (slot.port == local->port) {
            slot = {};
            return;
        }
    }
}

bool http_repeater_peer_add_as(const NetConn* c, HttpRepeater kind) {
    return c != nullptr && http_repeater_peer_add_addr_as(&c->local, kind);
}

bool http_repeater_peer_add(const NetConn* c) { return http_repeater_peer_add_as(c, HttpRepeaterLocalLink); }

void http_repeater_peer_remove(const NetConn* c) {
    if (c != nullptr) http_repeater_peer_remove_addr(&c->local);
}

HttpRepeater http_repeater_peer_kind(const NetAddr* peer) {
    // Without the port test, a peer with port 0 would match a free slot. The address test keeps a
    // remote client that happens to use a registered port from passing as a repeater.
    if (peer == nullptr || !is_loopback(peer) || peer->port == 0) return HttpRepeaterNone;
    DexiCriticalSection section;
    for (const Slot& slot : g_slots) {
        if (slot.port == peer->port) return slot.kind;
    }
    return HttpRepeaterNone;
}

bool http_repeater_peer_is(const NetAddr* peer) { return http_repeater_peer_kind(peer) != HttpRepeaterNone; }
