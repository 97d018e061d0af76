// The device's own repeaters (the cloud's HTTP proxy, the Bluetooth repeater) reach the web server
// over loopback and carry requests their own links have already vetted. Only their connections
// are trusted like the USB computer: any other client on 127.0.0.1 (a download pointed at the
// device itself, a program on the device) is judged by the access rule. A repeater registers its
// client connection once it exists and removes it when it closes; the server recognises the
// connection by the loopback port it comes from.
#pragma once

#include "net_engine/net_engine.h"

constexpr size_t kHttpRepeaterPeersMax = 8;

enum HttpRepeater : uint8_t {
    HttpRepeaterNone = 0,
    HttpRepeaterLocalLink = 1,   // a repeater of a local radio link (Bluetooth)
    HttpRepeaterCloudProxy = 2,  // the cloud's HTTP proxy (no bundle upload through it)
};

#ifdef __cplusplus
extern "C" {
#endif

// A repeater's client connection to 127.0.0.1:80 (call on NetEventOpen or NetEventConnect, before
// sending). False when the connection has no loopback address or every slot is taken.
bool http_repeater_peer_add(const NetConn* c);
bool http_repeater_peer_add_as(const NetConn* c, HttpRepeater kind);
// Call on NetEventClose of a connection that was added.
void http_repeater_peer_remove(const NetConn* c);
// The same by the connection's local address (tests and transports without a NetConn).
bool http_repeater_peer_add_addr(const NetAddr* local);
bool http_repeater_peer_add_addr_as(const NetAddr* local, HttpRepeater kind);
void http_repeater_peer_remove_addr(const NetAddr* local);
// Whether an accepted connection's peer is a registered repeater.
bool http_repeater_peer_is(const NetAddr* peer);
// Which repeater an accepted connection's peer is (HttpRepeaterNone for any other client).
HttpRepeater http_repeater_peer_kind(const NetAddr* peer);

#ifdef __cplusplus
}
#endif
