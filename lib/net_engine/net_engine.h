// The event-driven network engine: one manager polled by one thread owns every connection
// (listeners, accepted and client connections), its timers and its wake-up channel. Handlers run
// in the polling thread; other threads reach a connection only through net_wakeup.
//
// HTTP: requests and responses are parsed as they arrive (keep-alive, pipelining, chunked
// bodies); a connection sees NetEventHttpHeaders once per message, before its body, and then
// NetEventHttpMessage with the whole body. A handler may take a connection over (net_http_detach)
// and read the body itself as raw reads. WebSocket framing follows a net_ws_upgrade.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "net_engine/net_socket.h"

// Text that points into a buffer; not terminated.
struct NetStr {
    const char* ptr;
    size_t len;
};

struct NetIoBuf {
    uint8_t* buf;
    size_t size;  // allocated
    size_t len;   // in use
};

enum NetEvent : uint8_t {
    NetEventOpen,         // a connection was made (listener, accepted or client)
    NetEventPoll,         // once per manager poll, data: uint32_t* now
    NetEventAccept,       // accepted by a listener
    NetEventConnect,      // a client connection is established
    NetEventRead,         // bytes were appended to recv, data: long* count
    NetEventWrite,        // bytes left the send buffer, data: long* count
    NetEventClose,        // the connection is about to be freed
    NetEventError,        // data: const char* reason; the connection closes
    NetEventHttpHeaders,  // data: NetHttpMessage* (body not yet there)
    NetEventHttpMessage,  // data: NetHttpMessage* (whole message)
    NetEventWsOpen,       // data: NetHttpMessage* of the upgrade request (server side)
    NetEventWsMessage,    // data: NetWsMessage* (data frame, fragments joined)
    NetEventWsControl,    // data: NetWsMessage* (ping, pong, close)
    NetEventWakeup,       // data: NetStr* bytes passed to net_wakeup
};

constexpr size_t kNetHttpHeadersMax = 40;

struct NetHttpHeader {
    NetStr name;
    NetStr value;
};

struct NetHttpMessage {
    NetStr method;  // the token as sent ("GET", "get", ...); empty for responses
    NetStr uri;     // path without the query
    NetStr query;   // after "?", may be empty
    NetStr proto;   // "HTTP/1.1"
    int status;     // responses only
    NetHttpHeader headers[kNetHttpHeadersMax];
    size_t header_count;
    NetStr head;     // request or status line through the empty line
    NetStr body;     // de-chunked
    NetStr message;  // head and body as they arrived (chunked bodies: head only)
};

enum NetWsOpcode : uint8_t {
    NetWsOpcodeContinuation = 0,
    NetWsOpcodeText = 1,
    NetWsOpcodeBinary = 2,
    NetWsOpcodeClose = 8,
    NetWsOpcodePing = 9,
    NetWsOpcodePong = 10,
};

struct NetWsMessage {
    NetStr data;
    uint8_t opcode;
};

// Sizes and caps of a manager; going over one is refused with a status and a log line.
struct NetLimits {
    size_t connections_max;   // accepted connections at once (503 and close beyond)
    size_t connections_per_peer_max;  // of those, from one peer address (503 and close beyond)
    size_t http_head_max;     // request or status line plus headers (431)
    size_t http_body_max;     // buffered body of one message (413)
    size_t ws_message_max;    // one WebSocket message, fragments joined (close 1009)
    size_t send_backlog_max;  // unsent reply bytes before pipelined requests wait
    uint32_t head_timeout_ms;  // a request head (and a fresh connection's first) must complete in this (408)
    uint32_t idle_timeout_ms;  // a kept-alive connection, a body or an unread reply may stall this long
    // Null, or whether a peer is the owner's (the computer on the USB cable, the device itself):
    // those are not held to connections_per_peer_max, which keeps one remote peer from taking every
    // slot; every program of the owner's computer shares its one address, a browser alone keeping
    // six connections and two WebSockets.
    bool (*is_owner_peer)(const NetAddr* peer);
};

extern const NetLimits kNetLimitsDefault;

struct NetMgr;
struct NetConn;
struct NetConnPrivate;

typedef void (*NetEventHandler)(NetConn* c, NetEvent event, void* event_data);

// Room for a handler's per-connection record (the web server's connection context).
constexpr size_t kNetConnDataSize = 64;

struct NetConn {
    NetConn* next;
    NetMgr* mgr;
    unsigned long id;
    NetAddr peer;
    NetAddr local;  // client connections: the local end (zero when the transport does not say)
    NetIoBuf recv;
    NetIoBuf send;
    NetEventHandler fn;
    void* fn_data;
    alignas(void*) uint8_t data[kNetConnDataSize];  // zeroed; owned by the handler
    bool is_listening;
    bool is_client;
    bool is_accepted;
    bool is_connecting;
    bool is_http;       // the HTTP parser reads recv
    bool is_websocket;  // the WebSocket framer reads recv
    bool is_draining;   // close once send is empty; input is ignored
    bool is_closing;    // close at the end of this poll
    NetConnPrivate* priv;
};

typedef void (*NetTimerFn)(void* arg);

enum NetTimerFlag : uint8_t {
    NetTimerOnce = 0,
    NetTimerRepeat = 1,
    NetTimerRunNow = 2,
};

struct NetTimer;

#ifdef __cplusplus
extern "C" {
#endif

// --- manager -----------------------------------------------------------------------------------

NetMgr* net_mgr_alloc(const NetSocketTransport* transport, const NetLimits* limits);
// Closes every connection (each gets NetEventClose) and frees the manager.
void net_mgr_free(NetMgr* mgr);
// One round: waits up to timeout_ms for activity, then accepts, reads, parses, dispatches, writes,
// runs due timers and closes what must close.
void net_mgr_poll(NetMgr* mgr, uint32_t timeout_ms);
NetConn* net_mgr_connections(NetMgr* mgr);
NetConn* net_mgr_find(NetMgr* mgr, unsigned long id);
size_t net_mgr_accepted_count(NetMgr* mgr);
// Header lines (each ending in "\r\n") that the engine's own replies carry: 503 at the caps, 408,
// 413, 431, 400 and 505. The text must outlive the manager; null for none.
void net_mgr_set_reply_headers(NetMgr* mgr, const char* headers);

// Wakes connection `id` from any thread; it gets NetEventWakeup with a copy of the bytes (at
// most kNetWakeupMax) in the polling thread. False when the channel is full.
constexpr size_t kNetWakeupMax = 512;
bool net_wakeup(NetMgr* mgr, unsigned long id, const void* data, size_t size);

NetTimer* net_timer_add(NetMgr* mgr, uint32_t period_ms, uint8_t flags, NetTimerFn fn, void* arg);
void net_timer_free(NetMgr* mgr, NetTimer* timer);

// --- connections ---------------------------------------------------------------------------------

// "tcp://0.0.0.0:80" style addresses ("http://" is accepted too); null when the text is no
// address or the transport refuses.
NetConn* net_listen(NetMgr* mgr, const char* url, NetEventHandler fn, void* fn_data);
NetConn* net_connect(NetMgr* mgr, const char* url, NetEventHandler fn, void* fn_data);
bool net_send(NetConn* c, const void* data, size_t size);
size_t net_printf(NetConn* c, const char* format, ...) __attribute__((format(printf, 2, 3)));
size_t net_vprintf(NetConn* c, const char* format, va_list args);
void net_iobuf_del(NetIoBuf* io, size_t offset, size_t length);
void net_iobuf_free(NetIoBuf* io);
bool net_addr_parse(const char* url, NetAddr* addr);

// --- HTTP ----------------------------------------------------------------------------------------

// Listener and client connections that speak HTTP.
NetConn* net_http_listen(NetMgr* mgr, const char* url, NetEventHandler fn, void* fn_data);
NetConn* net_http_connect(NetMgr* mgr, const char* url, NetEventHandler fn, void* fn_data);
// Stops HTTP parsing on the connection; what follows arrives as raw reads.
void net_http_detach(NetConn* c);
// Removes the current request's head from recv (for a handler that takes the body over).
void net_http_consume_head(NetConn* c, const NetHttpMessage* hm);

// Whole reply: status line, the caller's header lines (each ending in "\r\n", may be null),
// Content-Length and the formatted body.
void net_http_reply(NetConn* c, int status, const char* headers, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
const char* net_http_status_text(int status);

const NetStr* net_http_get_header(const NetHttpMessage* hm, const char* name);
// Query variable `name` of a query text, URL-decoded into dst with a terminator: its length,
// NetVarAbsent when there is none, NetVarTooLong when it does not fit.
constexpr int NetVarAbsent = -1;
constexpr int NetVarTooLong = -3;
int net_http_get_var(const NetStr* query, const char* name, char* dst, size_t dst_size);

// --- static files --------------------------------------------------------------------------------

enum NetFsFlag : uint8_t {
    NetFsRead = 1,
    NetFsWrite = 2,
    NetFsDir = 4,
};

// A file system the static file service reads; the device's is the storage service.
struct NetFs {
    int (*stat)(const char* path, size_t* size, uint64_t* mtime);  // NetFsFlag bits, 0: none
    void (*list)(const char* path, void (*fn)(const char* name, void* arg), void* arg);
    void* (*open)(const char* path, int flags);
    void (*close)(void* fd);
    size_t (*read)(void* fd, void* buffer, size_t size);
    size_t (*write)(void* fd, const void* data, size_t size);
    size_t (*seek)(void* fd, size_t offset);
    bool (*rename)(const char* from, const char* to);
    bool (*remove)(const char* path);
    bool (*mkdir)(const char* path);
};

struct NetServeOptions {
    const char* root_dir;       // folder the URI is resolved in
    const char* mime_types;     // extra "ext=type" pairs separated by ",", may be null
    const char* extra_headers;  // header lines added to every reply, may be null
    const NetFs* fs;
};

// Serves the request's path below the root: index.html for a folder, a ".gz" variant with
// "Content-Encoding: gzip" when the client accepts it, 404 when missing. Large files stream as
// the send buffer drains.
void net_http_serve_dir(NetConn* c, const NetHttpMessage* hm, const NetServeOptions* options);
void net_http_serve_file(NetConn* c, const NetHttpMessage* hm, const char* path,
                         const NetServeOptions* options);
const char* net_mime_type(const char* path, const char* custom);

// --- WebSocket -----------------------------------------------------------------------------------

// Answers the upgrade request and switches the connection to WebSocket framing; NetEventWsOpen
// follows. A request without a valid key gets 400 and false.
bool net_ws_upgrade(NetConn* c, const NetHttpMessage* hm, const char* extra_headers);
// Sends one frame (masked when the connection is a client).
bool net_ws_send(NetConn* c, const void* data, size_t size, uint8_t opcode);

// --- text helpers --------------------------------------------------------------------------------

// Glob match of the whole text: "*" any run, "?" one character, "#" any run without "/".
bool net_match(NetStr text, const char* pattern);
NetStr net_str(const char* cstr);
bool net_str_equal_nocase(NetStr a, const char* b);
// Base64 (standard alphabet, padded). Encoded length without terminator, or 0 when dst is short.
size_t net_base64_encode(const uint8_t* data, size_t size, char* dst, size_t dst_size);
// Decoded length, or -1 for bad input or a short destination.
long net_base64_decode(const char* text, size_t size, uint8_t* dst, size_t dst_size);
// `text` as a JSON string with quotes, appended to the send buffer; the bytes written.
size_t net_print_json_str(NetConn* c, const char* text, size_t size);
// Decodes %XX and "+"; -1 for a bad escape or a short destination.
long net_url_decode(const char* text, size_t size, char* dst, size_t dst_size, bool form);

#ifdef __cplusplus
}
#endif
