// The manager: connection list, the poll round, timers and the wake-up channel. Everything here
// runs in the polling thread except net_wakeup, which only hands a datagram to the transport.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dexi/core/check.h"
#include "dexi/core/kernel.h"
#include "dexi/core/log.h"
#include "net_engine_i.h"

// A poll round waits on the waker and the connections' sockets, delivers wake-ups, then accepts,
// writes and reads where the sockets are ready. After that it runs timers, moves file streams and
// waiting requests on, and ends connections that are past their time or finished. Received bytes
// collect in recv for the handler and the parsers; replies collect in send until the socket takes
// them. Code ends a connection by setting is_closing or is_draining, and the memory goes at the
// end of the round, so list walks and handlers can keep their pointers during it.
const NetLimits kNetLimitsDefault = {
    .connections_max = 16,
    .connections_per_peer_max = 8,
    .http_head_max = 8 * 1024,
    .http_body_max = 64 * 1024,
    .ws_message_max = 64 * 1024,
    .send_backlog_max = 32 * 1024,
    .head_timeout_ms = 10 * 1000,
    .idle_timeout_ms = 60 * 1000,
    .is_owner_peer = nullptr,
};

namespace {

constexpr size_t kRecvChunk = 2048;
constexpr size_t kSendChunk = 4096;
constexpr int kReadsPerPoll = 32;

// Goes in front of the payload in each wake-up datagram. It names the connection by id and not by
// pointer, so one that was freed meanwhile is just not found.
struct WakeupHeader {
    unsigned long id;
};

const NetSocketOps& ops(NetMgr* mgr) { return *mgr->transport.ops; }
void* ctx(NetMgr* mgr) { return mgr->transport.ctx; }
int fd_of(NetConn* c) { return c->priv->fd; }

// The caller unlinks the connection first. The close event comes before anything is released, so
// the handler can still use the connection and its buffers, but net_mgr_find no longer returns it.
void conn_free(NetMgr* mgr, NetConn* c) {
    net_conn_call(c, NetEventClose, nullptr);
    if (fd_of(c) >= 0) ops(mgr).close(ctx(mgr), fd_of(c));
    net_http_state_free(c);
    net_file_stream_free(c);
    net_iobuf_free(&c->priv->ws_fragments);
    net_iobuf_free(&c->recv);
    net_iobuf_free(&c->send);
    free(c->priv);
    free(c);
}

// Compares the address without the port, since each connection of one peer comes from a different
// port. Connections that are closing still count until close_finished frees them.
size_t accepted_from(NetMgr* mgr, const NetAddr& peer) {
    size_t count = 0;
    for (NetConn* c = mgr->conns; c != nullptr; c = c->next) {
        count += (c->is_accepted && memcmp(c->peer.ip, peer.ip, sizeof(peer.ip)) == 0) ? 1 : 0;
    }
    return count;
}

// Refuses a connection over a cap at once: a 503 for HTTP, then the close, so the stack's queue of
// waiting connections never fills behind a busy server.
void refuse_connection(NetMgr* mgr, NetConn* listener, int fd, const NetAddr& peer, const char* why, size_t cap) {
    DEXI_LOG_W(kNetTag, "Connection from %u.%u.%u.%u refused: %u connections open%s", peer.ip[0], peer.ip[1],
               peer.ip[2], peer.ip[3], (unsigned)cap, why);
    if (listener->is_http) {
        char busy[512];
        int n = snprintf(busy, sizeof(busy),
                         "HTTP/1.1 503 Service Unavailable\r\n%sContent-Length: 0\r\nConnection: close\r\n\r\n",
                         mgr->reply_headers != nullptr ? mgr->reply_headers : "");
        // snprintf returns the length it wanted to write, so a reply cut short by long extra
        // headers is not sent at all and the peer just sees the close.
        if (n > 0 && size_t(n) < sizeof(busy)) ops(mgr).send(ctx(mgr), fd, busy, size_t(n));
    }
    ops(mgr).close(ctx(mgr), fd);
}

// Empties the listener's queue in one go; a refused connection does not end the loop. No NetConn
// exists for a refused one, so the handler never hears of it.
void accept_all(NetMgr* mgr, NetConn* listener) {
    for (;;) {
        NetAddr peer{};
        int fd = ops(mgr).accept(ctx(mgr), fd_of(listener), &peer);
        if (fd < 0) return;
        // The total cap comes first and binds the owner too.
        if (net_mgr_accepted_count(mgr) >= mgr->limits.connections_max) {
            refuse_connection(mgr, listener, fd, peer, "", mgr->limits.connections_max);
            continue;
        }
        // One peer holds at most its share, so another address always finds a free slot; the owner's
        // computer may use them all.
        const bool owner = mgr->limits.is_owner_peer != nullptr && mgr->limits.is_owner_peer(&peer);
        // With the default limits, an address that holds 8 connections has its ninth refused,
        // while the owner may go on up to 16.
        if (!owner && accepted_from(mgr, peer) >= mgr->limits.connections_per_peer_max) {
            refuse_connection(mgr, listener, fd, peer, " from that address", mgr->limits.connections_per_peer_max);
            continue;
        }
        NetConn* c = net_conn_alloc(mgr, fd, listener->fn, listener->fn_data);
        // Set before the open event, so the handler already sees who connected and the next pass
        // of the loop counts this connection against the caps.
        c->peer = peer;
        c->is_accepted = true;
        if (listener->is_http) {
            net_http_attach(c, false);
            // Armed at the accept, so a client that connects and sends nothing is bounded as well.
            net_conn_await_head(c);
        } else {
            net_conn_await_idle(c);  // a raw stream is reclaimed only when it stops moving
        }
        net_conn_call(c, NetEventOpen, nullptr);
        net_conn_call(c, NetEventAccept, nullptr);
    }
}

// Room for the largest head and body plus one chunk: 8192 + 65536 + 2048 = 75776 bytes by default.
// read_conn and the poll must use the same value, or the poll would report bytes that read_conn
// declines to take.
size_t recv_cap(NetMgr* mgr) { return mgr->limits.http_head_max + mgr->limits.http_body_max + kRecvChunk; }

// Reads what is waiting, a bounded amount per round so one busy peer cannot starve the others.
void read_conn(NetMgr* mgr, NetConn* c) {
    size_t cap = recv_cap(mgr);
    for (int round = 0; round < kReadsPerPoll && !c->is_closing; round++) {
        if (c->recv.len >= cap) return;  // a full buffer waits for the handler or the parser
        if (c->recv.size - c->recv.len < kRecvChunk) {
            c->recv.size = c->recv.len + kRecvChunk;
            // The buffer may move here, so pointers into recv do not outlive the event they came
            // with. The HTTP state keeps offsets, which stay valid.
            c->recv.buf = static_cast<uint8_t*>(realloc(c->recv.buf, c->recv.size));
        }
        long n = ops(mgr).recv(ctx(mgr), fd_of(c), c->recv.buf + c->recv.len, c->recv.size - c->recv.len);
        if (n == NetIoWouldBlock) return;
        if (n <= 0) {
            // End of stream and errors both land here. A response without a length is complete
            // only now, so the parser hears of the end before the connection closes.
            if (c->is_http) net_http_on_eof(c);
            c->is_closing = true;
            return;
        }
        // recv.len stays as it is, so the next read overwrites these bytes. Reading goes on in
        // order to notice the peer's close.
        if (c->is_draining) continue;  // a refused request's remainder is dropped
        // Received HTTP bytes do not extend the deadline here, so a head sent one byte at a time
        // still has to finish within its time.
        if (!c->is_http && !c->priv->awaits_head) net_conn_await_idle(c);  // a taken-over stream moves
        c->recv.len += static_cast<size_t>(n);
        net_conn_call(c, NetEventRead, &n);
        // The flags are tested after the read event because its handler may have changed them.
        // net_http_process can itself turn the connection into a WebSocket, and frames that
        // arrived behind the handshake are then handled right away.
        if (c->is_http) net_http_process(c);
        if (c->is_websocket) net_ws_process(c);
    }
}

// For a connection still being set up, the socket becoming writable means the attempt has ended.
// Once it succeeded, bytes queued in the meantime go out in the same call.
void write_conn(NetMgr* mgr, NetConn* c) {
    if (c->is_connecting) {
        int result = ops(mgr).connect_result(ctx(mgr), fd_of(c));
        if (result == NetIoWouldBlock) return;
        c->is_connecting = false;
        if (result != 0) {
            net_conn_call(c, NetEventError, const_cast<char*>("connection refused"));
            c->is_closing = true;
            return;
        }
        net_conn_call(c, NetEventConnect, nullptr);
    }
    while (c->send.len > 0) {
        size_t chunk = c->send.len < kSendChunk ? c->send.len : kSendChunk;
        long n = ops(mgr).send(ctx(mgr), fd_of(c), c->send.buf, chunk);
        if (n == NetIoWouldBlock || n == 0) break;
        if (n < 0) {
            c->is_closing = true;
            return;
        }
        // Only what the socket took is removed. With 10000 bytes queued and 536 of the 4096
        // offered accepted, 9464 stay in order for the next attempt.
        net_iobuf_del(&c->send, 0, static_cast<size_t>(n));
        // net_http_refuse arms the head's deadline for its reply, and that one is not extended, so
        // reading a refusal slowly does not keep the connection open.
        if (!c->priv->awaits_head) net_conn_await_idle(c);  // a reader that reads is not idle
        net_conn_call(c, NetEventWrite, &n);
    }
    // A reader that waited for the backlog to drain goes on with pipelined requests.
    if (c->is_http && !c->is_draining && c->send.len < mgr->limits.send_backlog_max) net_http_process(c);
}

void read_wakeups(NetMgr* mgr) {
    uint8_t buffer[sizeof(WakeupHeader) + kNetWakeupMax];
    for (;;) {
        long n = ops(mgr).recv(ctx(mgr), mgr->waker_fd, buffer, sizeof(buffer));
        // Ends the loop on an empty queue, an error or a datagram too short to hold a header.
        if (n < static_cast<long>(sizeof(WakeupHeader))) return;
        WakeupHeader header;
        // Copied out because a byte array need not be aligned for the struct.
        memcpy(&header, buffer, sizeof(header));
        NetConn* c = net_mgr_find(mgr, header.id);
        if (c == nullptr) continue;  // gone before the wake-up arrived
        // Points into the local buffer, which the next datagram overwrites: the handler must copy
        // what it wants to keep.
        NetStr bytes{reinterpret_cast<const char*>(buffer + sizeof(header)),
                     static_cast<size_t>(n) - sizeof(header)};
        net_conn_call(c, NetEventWakeup, &bytes);
    }
}

void run_timers(NetMgr* mgr, uint32_t now) {
    for (NetTimer* t = mgr->timers; t != nullptr; t = t->next) {
        // The signed difference survives the wrap of the tick counter: due at 0xFFFFFFF0 with now
        // at 0x10 gives 32, which is due.
        if (static_cast<int32_t>(now - t->due_ms) < 0) continue;
        // A repeating timer is set from now, not from its old due time, so a late round does not
        // cause a burst. With period 100 and due 1000, a round at 1250 fires once and sets 1350.
        t->due_ms = (t->flags & NetTimerRepeat) ? now + t->period_ms : UINT32_MAX;
        if (t->due_ms == UINT32_MAX) t->flags |= 0x80;  // a spent one-shot
        // The loop reads t->next after the callback, so a callback must not free its own timer.
        t->fn(t->arg);
    }
}

// Shortens the wait to the nearest timer: a time-out of 1000 with a timer due in 250 gives 250,
// and an overdue timer gives 0.
uint32_t next_timer_wait(NetMgr* mgr, uint32_t now, uint32_t timeout_ms) {
    for (NetTimer* t = mgr->timers; t != nullptr; t = t->next) {
        if (t->flags & 0x80) continue;
        int32_t left = static_cast<int32_t>(t->due_ms - now);
        if (left <= 0) return 0;
        if (static_cast<uint32_t>(left) < timeout_ms) timeout_ms = static_cast<uint32_t>(left);
    }
    return timeout_ms;
}

void close_finished(NetMgr* mgr) {
    // Pointing at the link instead of the node makes removal the same for the first connection and
    // for later ones.
    NetConn** link = &mgr->conns;
    while (*link != nullptr) {
        NetConn* c = *link;
        // Closing drops whatever is still queued; draining first lets the send buffer and a
        // streamed file run out.
        if (c->is_closing || (c->is_draining && c->send.len == 0 && c->priv->file == nullptr)) {
            *link = c->next;
            conn_free(mgr, c);
        } else {
            link = &c->next;
        }
    }
}

// Listeners, connections this side opened and WebSockets have no deadline, even if due_ms was
// armed earlier.
bool is_timed(const NetConn* c) { return c->is_accepted && !c->is_websocket && !c->is_closing && c->priv->is_timed; }

uint32_t next_deadline_wait(NetMgr* mgr, uint32_t now, uint32_t timeout_ms) {
    for (NetConn* c = mgr->conns; c != nullptr; c = c->next) {
        if (!is_timed(c)) continue;
        int32_t left = static_cast<int32_t>(c->priv->due_ms - now);
        if (left <= 0) return 0;
        if (static_cast<uint32_t>(left) < timeout_ms) timeout_ms = static_cast<uint32_t>(left);
    }
    return timeout_ms;
}

// Reclaims connections past their time: a head that did not complete gets 408, anything else
// (an idle kept-alive connection, a stalled body, a reply nobody reads) is closed.
void reclaim_stalled(NetMgr* mgr, uint32_t now) {
    for (NetConn* c = mgr->conns; c != nullptr; c = c->next) {
        if (!is_timed(c) || static_cast<int32_t>(now - c->priv->due_ms) < 0) continue;
        // The refusal arms the head's time again and starts draining, so a second expiry skips
        // this branch and closes. By default a silent client gets its 408 after 10 seconds and has
        // 10 more to read it.
        if (c->is_http && !c->is_draining && c->priv->awaits_head) {
            net_http_refuse(c, 408, "request head not complete in time");
            continue;
        }
        DEXI_LOG_I(kNetTag, "Connection from %u.%u.%u.%u closed: %s", c->peer.ip[0], c->peer.ip[1], c->peer.ip[2],
                   c->peer.ip[3], c->is_draining ? "its refusal was not read" : "idle");
        c->is_closing = true;
    }
}

}  // namespace

// calloc leaves the flags false and the buffers empty. The first id is 1. New connections go to
// the head of the list, which the walk in net_mgr_poll relies on. The open event is left to the
// caller, which first fills in the peer and the flags.
NetConn* net_conn_alloc(NetMgr* mgr, int fd, NetEventHandler fn, void* fn_data) {
    auto* c = static_cast<NetConn*>(calloc(1, sizeof(NetConn)));
    c->priv = static_cast<NetConnPrivate*>(calloc(1, sizeof(NetConnPrivate)));
    c->priv->fd = fd;
    c->mgr = mgr;
    c->id = ++mgr->next_id;
    c->fn = fn;
    c->fn_data = fn_data;
    c->next = mgr->conns;
    mgr->conns = c;
    return c;
}

// Shares due_ms with net_conn_await_idle: whichever of the two ran last decides both the deadline
// and what its expiry means.
void net_conn_await_head(NetConn* c) {
    c->priv->due_ms = dexi_get_tick() + c->mgr->limits.head_timeout_ms;
    c->priv->is_timed = true;
    c->priv->awaits_head = true;
}

void net_conn_await_idle(NetConn* c) {
    c->priv->due_ms = dexi_get_tick() + c->mgr->limits.idle_timeout_ms;
    c->priv->is_timed = true;
    c->priv->awaits_head = false;
}

// What event_data points to depends on the event: a long byte count for read and write, a NetStr
// for a wake-up, text for an error, the tick for a poll, null for open and close.
void net_conn_call(NetConn* c, NetEvent event, void* event_data) {
    if (c->fn != nullptr) c->fn(c, event, event_data);
}

NetMgr* net_mgr_alloc(const NetSocketTransport* transport, const NetLimits* limits) {
    dexi_check(transport != nullptr && transport->ops != nullptr);
    auto* mgr = static_cast<NetMgr*>(calloc(1, sizeof(NetMgr)));
    // The struct is copied, but the ops table and ctx it points to are not, so both must outlive
    // the manager.
    mgr->transport = *transport;
    mgr->limits = limits != nullptr ? *limits : kNetLimitsDefault;
    mgr->waker_fd = ops(mgr).waker_open(ctx(mgr));
    dexi_check(mgr->waker_fd >= 0);
    return mgr;
}

void net_mgr_free(NetMgr* mgr) {
    // The head is read afresh each time, so a connection that a close handler opens is freed too.
    // The waker closes after the handlers and timers are gone.
    while (mgr->conns != nullptr) {
        NetConn* c = mgr->conns;
        mgr->conns = c->next;
        conn_free(mgr, c);
    }
    while (mgr->timers != nullptr) net_timer_free(mgr, mgr->timers);
    ops(mgr).close(ctx(mgr), mgr->waker_fd);
    free(mgr);
}

NetConn* net_mgr_connections(NetMgr* mgr) { return mgr->conns; }

// Only the pointer is kept, so the text must stay valid. Each line in it must end with CRLF,
// because the engine's own headers follow directly.
void net_mgr_set_reply_headers(NetMgr* mgr, const char* headers) { mgr->reply_headers = headers; }

NetConn* net_mgr_find(NetMgr* mgr, unsigned long id) {
    for (NetConn* c = mgr->conns; c != nullptr; c = c->next) {
        if (c->id == id) return c;
    }
    return nullptr;
}

size_t net_mgr_accepted_count(NetMgr* mgr) {
    size_t count = 0;
    for (NetConn* c = mgr->conns; c != nullptr; c = c->next) count += c->is_accepted ? 1 : 0;
    return count;
}

void net_mgr_poll(NetMgr* mgr, uint32_t timeout_ms) {
    // Starts at 1 because slot 0 belongs to the waker.
    size_t count = 1;
    // Marks work that no socket event would announce, such as a connection ready to be freed; the
    // poll then doesn't wait.
    bool busy = false;
    for (NetConn* c = mgr->conns; c != nullptr; c = c->next) {
        count++;
        // A file stream keeps the round from waiting only while it can add to the send buffer; once
        // that is full it waits for the socket to take bytes like any reply, or the thread would spin
        // and starve the stack that has to send them.
        busy = busy || c->is_closing || (c->is_draining && c->send.len == 0) || net_file_pump_has_room(c);
    }
    auto* items = static_cast<NetPollItem*>(calloc(count, sizeof(NetPollItem)));
    items[0] = {mgr->waker_fd, NetPollRead, 0};
    size_t i = 1;
    for (NetConn* c = mgr->conns; c != nullptr; c = c->next, i++) {
        uint8_t events = 0;
        // A closing connection keeps its slot with no events, so the array stays in step with the
        // list.
        if (!c->is_closing) {
            // A full buffer is not polled for reading: the poll would report the waiting bytes at
            // once, round after round, and the thread would spin instead of waiting for the reader.
            events = c->recv.len < recv_cap(mgr) ? NetPollRead : 0;
            // Asked for only when there is something to write: an idle socket is nearly always
            // writable and would end each wait at once.
            if (c->send.len > 0 || c->is_connecting) events |= NetPollWrite;
        }
        items[i] = {fd_of(c), events, 0};
    }
    uint32_t now = dexi_get_tick();
    // The shortest of the three wins: a time-out of 1000, a timer in 300 and a deadline in 120
    // give 120.
    uint32_t wait = busy ? 0 : next_deadline_wait(mgr, now, next_timer_wait(mgr, now, timeout_ms));
    ops(mgr).poll(ctx(mgr), items, count, wait);

    if (items[0].revents & NetPollRead) read_wakeups(mgr);
    // Connections made during this round are not in `items`; walk the ones that were.
    i = 1;
    // Nothing is freed before close_finished, so each polled connection is still in the list and
    // in the same order. If a wake-up handler opened fd 9 in front of 7 and 5, the search for 7
    // steps over 9.
    NetConn* c = mgr->conns;
    for (; c != nullptr && i < count; i++) {
        // The list only grows at its head, so skip the connections added since.
        while (c != nullptr && fd_of(c) != items[i].fd) c = c->next;
        if (c == nullptr) break;
        if (c->is_listening) {
            if (items[i].revents & NetPollRead) accept_all(mgr, c);
        } else {
            // Writing comes first because it completes a pending connect, after which the same
            // round may read.
            if (items[i].revents & NetPollWrite) write_conn(mgr, c);
            if ((items[i].revents & NetPollRead) && !c->is_connecting) read_conn(mgr, c);
            // Sends a reply queued during the read at once. If writing was already polled for, the
            // poll's answer stands.
            if (!c->is_closing && c->send.len > 0 && !(items[i].events & NetPollWrite)) write_conn(mgr, c);
        }
        c = c->next;
    }
    // Read again because the poll may have waited.
    now = dexi_get_tick();
    run_timers(mgr, now);
    for (c = mgr->conns; c != nullptr; c = c->next) {
        if (c->priv->file != nullptr) net_file_pump(c);
        // Requests already in recv bring no new socket event, so once a file is sent this call
        // takes up the next one.
        if (c->is_http && c->priv->file == nullptr && !c->is_closing) net_http_process(c);
        // A pending connect is left out, since write_conn would ask for its result before the poll
        // reported one.
        if (c->send.len > 0 && !c->is_closing && !c->is_connecting) write_conn(mgr, c);
        net_conn_call(c, NetEventPoll, &now);
    }
    free(items);
    // Runs before close_finished, so connections that expired are freed in the same round.
    reclaim_stalled(mgr, dexi_get_tick());
    close_finished(mgr);
}

// Reads only the transport and waker_fd, which stay as net_mgr_alloc set them, and leaves the
// connection list alone. True means the datagram was queued, not that the connection still exists.
bool net_wakeup(NetMgr* mgr, unsigned long id, const void* data, size_t size) {
    // read_wakeups receives into a buffer of this size, so a longer payload could arrive cut
    // short.
    if (size > kNetWakeupMax) return false;
    uint8_t buffer[sizeof(WakeupHeader) + kNetWakeupMax];
    WakeupHeader header{id};
    memcpy(buffer, &header, sizeof(header));
    if (size > 0) memcpy(buffer + sizeof(header), data, size);
    return ops(mgr).waker_send(ctx(mgr), mgr->waker_fd, buffer, sizeof(header) + size);
}

// The timer goes to the head of the list, so one added from a timer callback is first looked at in
// the next round, even with NetTimerRunNow.
NetTimer* net_timer_add(NetMgr* mgr, uint32_t period_ms, uint8_t flags, NetTimerFn fn, void* arg) {
    dexi_check(fn != nullptr);
    auto* t = static_cast<NetTimer*>(calloc(1, sizeof(NetTimer)));
    uint32_t now = dexi_get_tick();
    *t = {mgr->timers, period_ms, (flags & NetTimerRunNow) ? now : now + period_ms, flags, fn, arg};
    mgr->timers = t;
    return t;
}

// A timer that is not in the list is ignored, and the pointer is compared without being read.
void net_timer_free(NetMgr* mgr, NetTimer* timer) {
    for (NetTimer** link = &mgr->timers; *link != nullptr; link = &(*link)->next) {
        if (*link == timer) {
            *link = timer->next;
            free(timer);
            return;
        }
    }
}

bool net_addr_parse(const char* url, NetAddr* addr) {
    const char* p = strstr(url, "://");
    p = p != nullptr ? p + 3 : url;
    unsigned a, b, c, d, port;
    char tail = 0;
    if (strncmp(p, "localhost:", 10) == 0) {
        a = 127, b = 0, c = 0, d = 1;
        if (sscanf(p + 10, "%u%c", &port, &tail) != 1) return false;
    } else if (sscanf(p, "%u.%u.%u.%u:%u%c", &a, &b, &c, &d, &port, &tail) != 5) {
        // A path after the port is allowed for client URLs.
        if (sscanf(p, "%u.%u.%u.%u:%u%c", &a, &b, &c, &d, &port, &tail) != 6 || tail != '/') return false;
    }
    // Checked before the narrowing below, which would turn 256 into 0.
    if (a > 255 || b > 255 || c > 255 || d > 255 || port > 65535) return false;
    *addr = {{uint8_t(a), uint8_t(b), uint8_t(c), uint8_t(d)}, uint16_t(port)};
    return true;
}

// Null means the URL did not parse or the transport could not listen. For a listener, peer holds
// its own listening address.
NetConn* net_listen(NetMgr* mgr, const char* url, NetEventHandler fn, void* fn_data) {
    NetAddr addr;
    if (!net_addr_parse(url, &addr)) return nullptr;
    int fd = ops(mgr).listen(ctx(mgr), &addr, 32);
    if (fd < 0) {
        DEXI_LOG_E(kNetTag, "Cannot listen on %s", url);
        return nullptr;
    }
    NetConn* c = net_conn_alloc(mgr, fd, fn, fn_data);
    c->is_listening = true;
    c->peer = addr;
    net_conn_call(c, NetEventOpen, nullptr);
    return c;
}

NetConn* net_connect(NetMgr* mgr, const char* url, NetEventHandler fn, void* fn_data) {
    NetAddr addr;
    if (!net_addr_parse(url, &addr)) return nullptr;
    int fd = ops(mgr).connect(ctx(mgr), &addr);
    if (fd < 0) return nullptr;
    NetConn* c = net_conn_alloc(mgr, fd, fn, fn_data);
    c->is_client = true;
    // Set even if the transport connected at once; write_conn clears it and raises the connect
    // event. A returned connection is therefore not yet an established one, though data may
    // already be queued on it.
    c->is_connecting = true;
    c->peer = addr;
    if (ops(mgr).local_addr != nullptr) ops(mgr).local_addr(ctx(mgr), fd, &c->local);
    net_conn_call(c, NetEventOpen, nullptr);
    return c;
}

// Capacity doubles from 256: appending 400 bytes to 200 needs 600, so it grows from 256 over 512
// to 1024. The data must not lie in the same buffer, because realloc may move it.
void net_iobuf_append(NetIoBuf* io, const void* data, size_t size) {
    if (io->len + size > io->size) {
        size_t want = io->size < 256 ? 256 : io->size;
        while (want < io->len + size) want *= 2;
        io->buf = static_cast<uint8_t*>(realloc(io->buf, want));
        io->size = want;
    }
    if (size > 0) memcpy(io->buf + io->len, data, size);
    io->len += size;
}

// A range past the end is cut: from 10 bytes, offset 6 and length 100 remove 4. Later bytes move
// down, so offsets kept behind the gap must be adjusted; the capacity stays.
void net_iobuf_del(NetIoBuf* io, size_t offset, size_t length) {
    if (offset >= io->len) return;
    if (offset + length > io->len) length = io->len - offset;
    memmove(io->buf + offset, io->buf + offset + length, io->len - offset - length);
    io->len -= length;
}

void net_iobuf_free(NetIoBuf* io) {
    free(io->buf);
    *io = {};
}

// Only queues the bytes; write_conn sends them later. False means the connection is already
// closing.
bool net_send(NetConn* c, const void* data, size_t size) {
    if (c->is_closing) return false;
    net_iobuf_append(&c->send, data, size);
    return true;
}

size_t net_vprintf(NetConn* c, const char* format, va_list args) {
    va_list copy;
    // The measuring pass uses up its argument list, so it gets a copy and the second pass gets the
    // original.
    va_copy(copy, args);
    int n = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0) return 0;
    net_iobuf_append(&c->send, nullptr, 0);
    // The extra byte is for the terminating zero vsnprintf writes. It is not counted in len, so
    // the next append overwrites it and it is never sent.
    size_t need = c->send.len + static_cast<size_t>(n) + 1;
    if (need > c->send.size) {
        c->send.buf = static_cast<uint8_t*>(realloc(c->send.buf, need));
        c->send.size = need;
    }
    vsnprintf(reinterpret_cast<char*>(c->send.buf + c->send.len), static_cast<size_t>(n) + 1, format, args);
    c->send.len += static_cast<size_t>(n);
    return static_cast<size_t>(n);
}

size_t net_printf(NetConn* c, const char* format, ...) {
    va_list args;
    va_start(args, format);
    size_t n = net_vprintf(c, format, args);
    va_end(args);
    return n;
}
