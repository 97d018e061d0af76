// Internals shared by the engine's files: per-connection private state and the manager.
#pragma once

#include <http_parser.h>

#include "net_engine/net_engine.h"

constexpr const char* kNetTag = "NetEngine";

struct NetHttpState;
struct NetFileStream;

struct NetConnPrivate {
    int fd;
    NetHttpState* http;       // parser state while is_http
    NetFileStream* file;      // static file being streamed
    NetIoBuf ws_fragments;    // data frames of an unfinished WebSocket message
    uint8_t ws_first_opcode;  // opcode of the first fragment
    uint32_t due_ms;          // when the connection times out (accepted, not WebSocket)
    bool is_timed;            // due_ms is armed
    bool awaits_head;         // due_ms bounds a request head (else idleness)
    bool head_request;        // the current request is HEAD: replies carry no body
};

struct NetTimer {
    NetTimer* next;
    uint32_t period_ms;
    uint32_t due_ms;
    uint8_t flags;
    NetTimerFn fn;
    void* arg;
};

struct NetMgr {
    NetSocketTransport transport;
    NetLimits limits;
    NetConn* conns;
    NetTimer* timers;
    unsigned long next_id;
    int waker_fd;
    const char* reply_headers;  // header lines of the engine's own replies, may be null
};

// Connection life.
NetConn* net_conn_alloc(NetMgr* mgr, int fd, NetEventHandler fn, void* fn_data);
void net_conn_call(NetConn* c, NetEvent event, void* event_data);
void net_iobuf_append(NetIoBuf* io, const void* data, size_t size);
// Time-outs of accepted connections: a request head must complete within head_timeout_ms, any
// other stall ends after idle_timeout_ms.
void net_conn_await_head(NetConn* c);
void net_conn_await_idle(NetConn* c);

// HTTP parsing of recv, called after bytes arrived (and after a handler let pipelined requests
// wait for the send buffer to drain).
void net_http_attach(NetConn* c, bool response);
void net_http_process(NetConn* c);
void net_http_on_eof(NetConn* c);
void net_http_state_free(NetConn* c);
// Refuses the current request: status, a short JSON error and draining.
void net_http_refuse(NetConn* c, int status, const char* reason);

// WebSocket framing of recv.
void net_ws_process(NetConn* c);

// Static file streaming, pumped every poll while the send buffer drains.
void net_file_pump(NetConn* c);
// True while the connection streams a file and its send buffer has room for more of it.
bool net_file_pump_has_room(const NetConn* c);
void net_file_stream_free(NetConn* c);
