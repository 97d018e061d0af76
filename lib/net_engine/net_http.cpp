// HTTP over a connection: the receive buffer is fed to the HTTP parser as bytes arrive. The parser
// pauses at the end of every head and every message so the handler sees the message in place
// (pointers into recv); chunked bodies are compacted in place behind the parser, so a whole
// message is one contiguous body. Requests after the current one wait in recv (pipelining).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dexi/core/log.h"
#include "net_engine_i.h"

struct NetHttpState {
    http_parser parser;
    bool response;
    bool paused_for_headers;  // the head is complete and not yet dispatched
    bool paused_for_message;
    bool in_header_value;
    size_t parsed;      // bytes of recv the parser has consumed
    size_t head_end;    // offset where the body starts
    size_t body_end;    // end of the compacted body
    size_t uri_offset;  // request target within recv
    size_t uri_len;
    size_t field_offsets[kNetHttpHeadersMax][4];  // name offset, length, value offset, length
    size_t header_count;
    bool too_many_headers;
    bool in_head;  // a message began and its head is not complete
};

namespace {

NetConn* conn_of(http_parser* parser) { return static_cast<NetConn*>(parser->data); }
NetHttpState* state_of(http_parser* parser) { return conn_of(parser)->priv->http; }
size_t offset_of(http_parser* parser, const char* at) {
    return static_cast<size_t>(reinterpret_cast<const uint8_t*>(at) - conn_of(parser)->recv.buf);
}

int on_message_begin(http_parser* parser) {
    NetHttpState* s = state_of(parser);
    s->header_count = 0;
    s->uri_len = 0;
    s->in_header_value = false;
    s->too_many_headers = false;
    s->in_head = true;
    // The head's time runs from its first byte, or from the accept for a connection's first head.
    if (!s->response && !conn_of(parser)->priv->awaits_head) net_conn_await_head(conn_of(parser));
    return 0;
}

int on_url(http_parser* parser, const char* at, size_t length) {
    NetHttpState* s = state_of(parser);
    if (s->uri_len == 0) s->uri_offset = offset_of(parser, at);
    s->uri_len = offset_of(parser, at) + length - s->uri_offset;
    return 0;
}

int on_header_field(http_parser* parser, const char* at, size_t length) {
    NetHttpState* s = state_of(parser);
    if (s->in_header_value || s->header_count == 0) {
        if (s->header_count == kNetHttpHeadersMax) {
            s->too_many_headers = true;
            return 0;
        }
        s->header_count++;
        s->in_header_value = false;
        size_t* f = s->field_offsets[s->header_count - 1];
        f[0] = offset_of(parser, at);
        f[2] = f[3] = 0;
    }
    if (s->too_many_headers) return 0;
    size_t* f = s->field_offsets[s->header_count - 1];
    f[1] = offset_of(parser, at) + length - f[0];
    return 0;
}

int on_header_value(http_parser* parser, const char* at, size_t length) {
    NetHttpState* s = state_of(parser);
    if (s->too_many_headers || s->header_count == 0) return 0;
    size_t* f = s->field_offsets[s->header_count - 1];
    if (!s->in_header_value) f[2] = offset_of(parser, at);
    s->in_header_value = true;
    f[3] = offset_of(parser, at) + length - f[2];
    return 0;
}

int on_headers_complete(http_parser* parser) {
    NetHttpState* s = state_of(parser);
    // The head ends after the empty line; the parser stands on its final line feed.
    s->paused_for_headers = true;
    http_parser_pause(parser, 1);
    return 0;
}

int on_body(http_parser* parser, const char* at, size_t length) {
    NetConn* c = conn_of(parser);
    NetHttpState* s = c->priv->http;
    size_t from = offset_of(parser, at);
    if (s->body_end - s->head_end + length > c->mgr->limits.http_body_max) return 1;
    if (from != s->body_end) memmove(c->recv.buf + s->body_end, at, length);
    s->body_end += length;
    return 0;
}

int on_message_complete(http_parser* parser) {
    state_of(parser)->paused_for_message = true;
    http_parser_pause(parser, 1);
    return 0;
}

const http_parser_settings kSettings = {
    .on_message_begin = on_message_begin,
    .on_url = on_url,
    .on_status = nullptr,
    .on_header_field = on_header_field,
    .on_header_value = on_header_value,
    .on_headers_complete = on_headers_complete,
    .on_body = on_body,
    .on_message_complete = on_message_complete,
    .on_chunk_header = nullptr,
    .on_chunk_complete = nullptr,
};

NetStr slice(NetConn* c, size_t offset, size_t length) {
    return {reinterpret_cast<const char*>(c->recv.buf) + offset, length};
}

// Fills the message from the offsets the parser recorded; `body` only once it is whole.
void fill_message(NetConn* c, NetHttpMessage* hm, bool with_body) {
    NetHttpState* s = c->priv->http;
    *hm = {};
    const char* base = reinterpret_cast<const char*>(c->recv.buf);
    if (!s->response) {
        const char* method = http_method_str(static_cast<http_method>(s->parser.method));
        // The token as sent: the request line starts with it.
        hm->method = {base, strlen(method)};
        NetStr target = slice(c, s->uri_offset, s->uri_len);
        const char* q = static_cast<const char*>(memchr(target.ptr, '?', target.len));
        hm->uri = {target.ptr, q != nullptr ? static_cast<size_t>(q - target.ptr) : target.len};
        if (q != nullptr) hm->query = {q + 1, target.len - hm->uri.len - 1};
    }
    hm->status = s->response ? static_cast<int>(s->parser.status_code) : 0;
    const char* proto = s->response ? base : hm->uri.ptr + s->uri_len + 1;
    hm->proto = {proto, 8};
    for (size_t i = 0; i < s->header_count; i++) {
        const size_t* f = s->field_offsets[i];
        hm->headers[i] = {slice(c, f[0], f[1]), slice(c, f[2], f[3])};
    }
    hm->header_count = s->header_count;
    hm->head = {base, s->head_end};
    if (with_body) {
        hm->body = slice(c, s->head_end, s->body_end - s->head_end);
        hm->message = {base, s->body_end};
    } else {
        hm->message = hm->head;
    }
}

// A request line without a version ("GET /"): the parser takes it for HTTP/0.9 and waits for
// headers that such a client never sends.
bool is_versionless(NetConn* c) {
    NetHttpState* s = c->priv->http;
    if (s->response || s->parser.http_major != 0 || s->parser.http_minor != 9 || s->uri_len == 0) return false;
    size_t end = s->uri_offset + s->uri_len;
    return end < c->recv.len && (c->recv.buf[end] == '\r' || c->recv.buf[end] == '\n');
}

// 0 for a request the engine serves, else the status it is refused with.
int version_refusal(NetConn* c) {
    NetHttpState* s = c->priv->http;
    if (s->response) return 0;
    if (is_versionless(c)) return 400;
    if (s->parser.http_major == 1 && s->parser.http_minor <= 1) return 0;
    return 505;
}

// Dispatches the paused head. False when processing must stop (the connection was taken over,
// refused or is closing).
bool dispatch_headers(NetConn* c) {
    NetHttpState* s = c->priv->http;
    s->paused_for_headers = false;
    s->in_head = false;
    s->head_end = s->parsed + 1;  // through the final line feed, which the parser stands on
    s->body_end = s->head_end;
    net_conn_await_idle(c);
    c->priv->head_request = !s->response && s->parser.method == HTTP_HEAD;
    if (int refusal = version_refusal(c); refusal != 0) {
        net_http_refuse(c, refusal, refusal == 400 ? "request line without a version" : "HTTP version not supported");
        return false;
    }
    if (s->too_many_headers || s->head_end > c->mgr->limits.http_head_max) {
        net_http_refuse(c, 431, "header block too large");
        return false;
    }
    NetHttpMessage hm;
    fill_message(c, &hm, false);
    net_conn_call(c, NetEventHttpHeaders, &hm);
    if (c->is_draining || c->is_closing) return false;
    if (!c->is_http) {
        // Taken over: body bytes that came with the head go to the new owner at once.
        if (c->recv.len > 0) {
            long n = static_cast<long>(c->recv.len);
            net_conn_call(c, NetEventRead, &n);
        }
        return false;
    }
    if ((s->parser.flags & F_CONTENTLENGTH) && s->parser.content_length > c->mgr->limits.http_body_max) {
        net_http_refuse(c, 413, "body too large");
        return false;
    }
    return true;
}

bool dispatch_message(NetConn* c) {
    NetHttpState* s = c->priv->http;
    s->paused_for_message = false;
    bool keep_alive = http_should_keep_alive(&s->parser) != 0;
    bool upgrade = s->parser.upgrade != 0;
    NetHttpMessage hm;
    fill_message(c, &hm, true);
    net_conn_call(c, NetEventHttpMessage, &hm);
    if (c->priv->http == nullptr || !c->is_http) {
        // Taken over (WebSocket or raw): what follows the message belongs to the new owner.
        if (c->is_websocket) {
            net_iobuf_del(&c->recv, 0, s->parsed);
            net_http_state_free(c);
        }
        return false;
    }
    net_iobuf_del(&c->recv, 0, s->parsed);
    s->parsed = s->head_end = s->body_end = 0;
    if (!keep_alive || upgrade) {
        c->is_draining = true;
        return false;
    }
    net_conn_await_idle(c);
    return true;
}

// Chunk sizes and line ends the parser has passed in a chunked body lie between the compacted body
// and the parse position: they leave recv, so the buffer holds at most the body itself and a body
// of many small chunks reaches its cap (and its 413) like any other.
void drop_chunk_framing(NetConn* c) {
    NetHttpState* s = c->priv->http;
    if (s->in_head || s->paused_for_headers || s->head_end == 0 || s->parsed <= s->body_end) return;
    net_iobuf_del(&c->recv, s->body_end, s->parsed - s->body_end);
    s->parsed = s->body_end;
}

}  // namespace

void net_http_attach(NetConn* c, bool response) {
    auto* s = static_cast<NetHttpState*>(calloc(1, sizeof(NetHttpState)));
    s->response = response;
    http_parser_init(&s->parser, response ? HTTP_RESPONSE : HTTP_REQUEST);
    s->parser.data = c;
    c->priv->http = s;
    c->is_http = true;
}

void net_http_state_free(NetConn* c) {
    free(c->priv->http);
    c->priv->http = nullptr;
}

void net_http_detach(NetConn* c) {
    c->is_http = false;
    // The state stays while a dispatch is on the stack; it goes with the connection.
}

void net_http_consume_head(NetConn* c, const NetHttpMessage* hm) {
    size_t head = hm->head.len;
    net_iobuf_del(&c->recv, 0, head);
    if (c->priv->http != nullptr) c->priv->http->parsed = 0;
}

void net_http_refuse(NetConn* c, int status, const char* reason) {
    DEXI_LOG_W(kNetTag, "Request from %u.%u.%u.%u refused with %d: %s", c->peer.ip[0], c->peer.ip[1],
               c->peer.ip[2], c->peer.ip[3], status, reason);
    if (!c->priv->http->response) {
        char headers[512];
        snprintf(headers, sizeof(headers), "%sContent-Type: application/json\r\nConnection: close\r\n",
                 c->mgr->reply_headers != nullptr ? c->mgr->reply_headers : "");
        net_http_reply(c, status, headers, "{\"error\":\"%s\"}\n", net_http_status_text(status));
    }
    net_conn_await_head(c);  // the refusal must be read within the head's time, or the connection goes
    c->is_http = false;
    c->is_draining = true;
    c->recv.len = 0;
}

void net_http_process(NetConn* c) {
    NetHttpState* s = c->priv->http;
    if (s == nullptr || c->is_listening) return;
    while (c->is_http && !c->is_draining && !c->is_closing) {
        if (!s->response && c->send.len >= c->mgr->limits.send_backlog_max) return;  // reader too slow
        if (c->priv->file != nullptr) return;  // the next reply waits for the file being sent
        if (s->paused_for_headers) {
            if (!dispatch_headers(c)) return;
            continue;
        }
        if (s->paused_for_message) {
            if (!dispatch_message(c)) return;
            continue;
        }
        if (s->parsed >= c->recv.len) return;
        size_t offered = c->recv.len - s->parsed;
        size_t n = http_parser_execute(&s->parser, &kSettings,
                                       reinterpret_cast<const char*>(c->recv.buf) + s->parsed, offered);
        s->parsed += n;
        drop_chunk_framing(c);
        http_errno error = HTTP_PARSER_ERRNO(&s->parser);
        if (error == HPE_PAUSED) {
            http_parser_pause(&s->parser, 0);
            continue;
        }
        if (error == HPE_CB_body) {
            net_http_refuse(c, 413, "body too large");
            return;
        }
        if (error == HPE_HEADER_OVERFLOW) {
            net_http_refuse(c, 431, "header block too large");
            return;
        }
        if (error != HPE_OK) {
            net_http_refuse(c, 400, http_errno_description(error));
            return;
        }
        if (s->in_head && is_versionless(c)) {
            net_http_refuse(c, 400, "request line without a version");
            return;
        }
        if (s->in_head && s->parsed > c->mgr->limits.http_head_max) {
            net_http_refuse(c, 431, "header block too large");
            return;
        }
        return;  // everything offered was consumed: wait for more bytes
    }
}

void net_http_on_eof(NetConn* c) {
    NetHttpState* s = c->priv->http;
    if (s == nullptr || !s->response) return;
    // A response without a length ends with the connection.
    http_parser_execute(&s->parser, &kSettings, nullptr, 0);
    if (HTTP_PARSER_ERRNO(&s->parser) == HPE_PAUSED) {
        http_parser_pause(&s->parser, 0);
        if (s->paused_for_message) dispatch_message(c);
    }
}

NetConn* net_http_listen(NetMgr* mgr, const char* url, NetEventHandler fn, void* fn_data) {
    NetConn* c = net_listen(mgr, url, fn, fn_data);
    if (c != nullptr) c->is_http = true;
    return c;
}

NetConn* net_http_connect(NetMgr* mgr, const char* url, NetEventHandler fn, void* fn_data) {
    NetConn* c = net_connect(mgr, url, fn, fn_data);
    if (c != nullptr) net_http_attach(c, true);
    return c;
}

const NetStr* net_http_get_header(const NetHttpMessage* hm, const char* name) {
    for (size_t i = 0; i < hm->header_count; i++) {
        if (net_str_equal_nocase(hm->headers[i].name, name)) return &hm->headers[i].value;
    }
    return nullptr;
}
