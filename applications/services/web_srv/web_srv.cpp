// The server thread "WebSrv": one engine manager listening on port 80, the root route list, and
// the translation of engine events into route dispatch and connection-context hooks.
#include "web_srv/web_srv.h"

#include "dexi/core/check.h"
#include "dexi/core/log.h"
#include "web_srv/http_access.h"
#include "web_srv/http_api_root.h"
#include "web_srv/web_srv_transport.h"

namespace {

// Runs an HTTP and WebSocket server in one endless poll loop. web_srv_start picks a transport,
// creates the engine manager, fills the route list and only then listens, so a request finds its
// routes in place. During a poll the engine hands events to http_event_handler, which gets the
// server back from the connection's fn_data and either searches the route list or calls the hooks
// a handler left in the connection's user-data area.
constexpr const char* kTag = "WebSrv";
constexpr uint32_t kPollTimeoutMs = 1000;

typedef struct {
    HttpHandlerList handlers;
    NetMgr* mgr;
} WebServer;

WebServer g_server;
NetSocketTransport g_transport_override{};

// Root list in matching order.
const HttpHandler kRootHandlers[] = {
    {"/api", HttpMethodAny, HttpHandlerCustom, http_api_root_alloc, http_api_root_free, http_api_root_callback,
     http_api_root_hdr_callback, nullptr, nullptr, nullptr},
    {"", HttpMethodGet, HttpHandlerDir, nullptr, nullptr, nullptr, nullptr, "/assets/www/", nullptr, HTTP_CORS_HEADERS},
};

// The uri is a pointer with a length, so its bytes are copied into a new string. The caller owns
// that string and must free it.
DexiString* request_path(const NetHttpMessage* hm) {
    DexiString* path = dexi_string_alloc();
    dexi_string_reserve(path, hm->uri.len + 1);
    for (size_t i = 0; i < hm->uri.len; i++) dexi_string_push_back(path, hm->uri.ptr[i]);
    return path;
}

void http_event_handler(NetConn* c, NetEvent event, void* data) {
    auto* server = static_cast<WebServer*>(c->fn_data);
    ConnectionContext* context = connection_context(c);
    switch (event) {
        case NetEventHttpHeaders: {
            auto* hm = static_cast<NetHttpMessage*>(data);
            DexiString* path = request_path(hm);
            // The result is not needed: a request left unhandled here is looked up again when its
            // whole message arrives.
            http_handle_headers(path, http_method_from_str(hm), &server->handlers, c, hm);
            dexi_string_free(path);
            break;
        }
        case NetEventHttpMessage: {
            // raw.on_data and ws.on_open share one slot of the union, so this test is true after
            // either kind of takeover.
            if (context->raw.on_data != nullptr) break;  // taken over
            auto* hm = static_cast<NetHttpMessage*>(data);
            DexiString* path = request_path(hm);
            if (!http_handle_request(path, http_method_from_str(hm), &server->handlers, c, hm)) {
                http_reply_error(c, 400, "Bad Request");
            }
            dexi_string_free(path);
            break;
        }
        case NetEventRead:
            // On a WebSocket the same slot holds on_open, which takes other arguments, hence the
            // check of is_websocket first.
            if (!c->is_websocket && !c->is_http && context->raw.on_data != nullptr) context->raw.on_data(c, &c->recv);
            break;
        case NetEventWsOpen:
            if (context->ws.on_open != nullptr) context->ws.on_open(c, static_cast<NetHttpMessage*>(data));
            break;
        case NetEventWsMessage:
        case NetEventWsControl:
            if (context->ws.on_message != nullptr) context->ws.on_message(c, static_cast<NetWsMessage*>(data));
            break;
        case NetEventWakeup:
            // on_wakeup and on_close lie at the same place in both structs of the union, so the ws
            // names reach a raw handler's hooks too.
            if (context->ws.on_wakeup != nullptr) context->ws.on_wakeup(c, static_cast<NetStr*>(data));
            break;
        case NetEventClose:
            if (context->ws.on_close != nullptr) context->ws.on_close(c);
            break;
        default:
            break;
    }
}

}  // namespace

void web_srv_set_transport(const NetSocketTransport* transport) {
    // The struct is copied. Null leaves ops null, which makes web_srv_start take the device's
    // transport.
    g_transport_override = transport != nullptr ? *transport : NetSocketTransport{};
}

NetMgr* web_srv_get_mgr(void) { return g_server.mgr; }

int32_t web_srv_start(void*) {
    NetSocketTransport transport{};
    if (g_transport_override.ops != nullptr) {
        transport = g_transport_override;
    } else {
        web_srv_transport_device(&transport);  // waits for the IP stack
    }
    NetLimits limits = kNetLimitsDefault;
    limits.is_owner_peer = [](const NetAddr* peer) { return http_access_peer_is_owner(peer->ip); };
    g_server.mgr = net_mgr_alloc(&transport, &limits);
    // A browser page sees the status of the engine's own refusals only with the CORS block.
    net_mgr_set_reply_headers(g_server.mgr, HTTP_CORS_HEADERS);
    g_server.handlers = {};
    // Goes from the last entry to the first: with two entries i is 2, then 1, so "" is added
    // before "/api". Counting down to 1 and indexing with i - 1 keeps the unsigned index from
    // wrapping.
    for (size_t i = sizeof(kRootHandlers) / sizeof(kRootHandlers[0]); i > 0; i--) {
        http_handler_add(&g_server.handlers, &kRootHandlers[i - 1]);
    }
    dexi_check(net_http_listen(g_server.mgr, "http://0.0.0.0:80", http_event_handler, &g_server) != nullptr);
    DEXI_LOG_I(kTag, "Listening on port 80");
    for (;;) net_mgr_poll(g_server.mgr, kPollTimeoutMs);
}
