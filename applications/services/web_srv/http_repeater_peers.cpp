// The registered repeater connections: a few loopback ports, shared by the repeaters' threads and
// the web server's, each use inside a critical section.
#include "web_srv/http_repeater_peers.h"

#include "dexi/core/kernel.h"

namespace {

uint16_t g_ports[kHttpRepeaterPeersMax];  // 0: free

bool is_loopback(const NetAddr* addr) {
    return addr->ip[0] == 127 && addr->ip[1] == 0 && addr->ip[2] == 0 && addr->ip[3] == 1;
}

}  // namespace

bool http_repeater_peer_add_addr(const NetAddr* local) {
    if (local == nullptr || !is_loopback(local) || local->port == 0) return false;
    DexiCriticalSection section;
    for (uint16_t& port : g_ports) {
        if (port == 0) {
            port = local->port;
            return true;
        }
    }
    return false;
}

void http_repeater_peer_remove_addr(const NetAddr* local) {
    if (local == nullptr || local->port == 0) return;
    DexiCriticalSection section;
    for (uint16_t& port : g_ports) {
        if (port == local->port) {
            port = 0;
            return;
        }
    }
}

bool http_repeater_peer_add(const NetConn* c) { return c != nullptr && http_repeater_peer_add_addr(&c->local); }

void http_repeater_peer_remove(const NetConn* c) {
    if (c != nullptr) http_repeater_peer_remove_addr(&c->local);
}

bool http_repeater_peer_is(const NetAddr* peer) {
    if (peer == nullptr || !is_loopback(peer) || peer->port == 0) return false;
    DexiCriticalSection section;
    for (uint16_t port : g_ports) {
        if (port == peer->port) return true;
    }
    return false;
}
