// The web server: HTTP and WebSocket on port 80 of every interface, the route tree that endpoint
// families hang their handlers on, and the root of the JSON API under "/api". All handler code
// runs in the server thread "WebSrv"; other threads reach a connection through net_wakeup on
// web_srv_get_mgr().
#pragma once

#include <cstdint>

#include "dexi/core/string.h"
#include "net_engine/net_engine.h"

enum HttpMethod : uint32_t {
    HttpMethodUnknown = 0,
    HttpMethodGet = 1,
    HttpMethodHead = 2,
    HttpMethodPost = 4,
    HttpMethodPut = 8,
    HttpMethodDelete = 16,
    HttpMethodConnect = 32,
    HttpMethodOptions = 64,
    HttpMethodTrace = 128,
    HttpMethodPatch = 256,
    HttpMethodWebSocket = 512,
    HttpMethodAny = 0xFFFFFFFF,
};

enum HttpHandlerType : uint8_t {
    HttpHandlerCustom = 0,
    HttpHandlerFile = 1,
    HttpHandlerDir = 2,
};

// Request and header callbacks: the path below the handler's uri, the method, the connection,
// the parsed message and the handler's context. True when the request was handled.
typedef bool (*HttpRequestCallback)(const DexiString* path, HttpMethod method, NetConn* c,
                                    NetHttpMessage* hm, void* ctx);

typedef struct {
    const char* uri;
    uint32_t method;  // HttpMethod mask
    HttpHandlerType type;
    // custom handlers
    void* (*ctx_alloc)(void);
    void (*ctx_free)(void* ctx);
    HttpRequestCallback on_request;
    HttpRequestCallback on_headers;
    // file and directory handlers
    const char* path;
    const char* mime_types_custom;
    const char* extra_headers;
} HttpHandler;

typedef struct HttpHandlerInstance {
    const HttpHandler* handler;
    void* context;
    struct HttpHandlerInstance* next;
} HttpHandlerInstance;

// A list of handler instances; searched from the head.
typedef struct {
    HttpHandlerInstance* head;
} HttpHandlerList;

// Kept in a connection's user-data area by a handler that takes the connection over.
typedef union {
    struct {
        void (*on_open)(NetConn* c, NetHttpMessage* hm);
        void (*on_message)(NetConn* c, NetWsMessage* message);
        void (*on_close)(NetConn* c);
        void (*on_wakeup)(NetConn* c, NetStr* bytes);
        void* context;
    } ws;
    struct {
        void (*on_data)(NetConn* c, NetIoBuf* recv);
        void (*unused)(NetConn* c, NetWsMessage* message);
        void (*on_close)(NetConn* c);
        void (*on_wakeup)(NetConn* c, NetStr* bytes);
        void* context;
    } raw;
} ConnectionContext;

static_assert(sizeof(ConnectionContext) <= kNetConnDataSize, "connection context must fit the user-data area");

inline ConnectionContext* connection_context(NetConn* c) { return reinterpret_cast<ConnectionContext*>(c->data); }

// The common parts of JSON replies.
#define HTTP_CORS_HEADERS                                                                   \
    "Access-Control-Allow-Origin: *\r\nAccess-Control-Allow-Methods: GET, POST, PUT, DELETE\r\n" \
    "Access-Control-Allow-Headers: *\r\n"
#define HTTP_JSON_HEADERS HTTP_CORS_HEADERS "Content-Type: application/json\r\n"

constexpr uint8_t kApiSemverMajor = 12;
constexpr uint8_t kApiSemverMinor = 0;
constexpr uint8_t kApiSemverPatch = 0;

#ifdef __cplusplus
extern "C" {
#endif

int32_t web_srv_start(void* context);
NetMgr* web_srv_get_mgr(void);

// The transport the server listens on; the device's IP stack unless a test set another before
// the server starts.
void web_srv_set_transport(const NetSocketTransport* transport);

void http_handler_add(HttpHandlerList* list, const HttpHandler* handler);
void http_handler_list_free(HttpHandlerList* list);
bool http_handle_request(const DexiString* path, HttpMethod method, HttpHandlerList* list, NetConn* c,
                         NetHttpMessage* hm);
bool http_handle_headers(const DexiString* path, HttpMethod method, HttpHandlerList* list, NetConn* c,
                         NetHttpMessage* hm);
HttpMethod http_method_from_str(const NetHttpMessage* hm);
const NetFs* http_fs_get(void);

// After a refusal in a header callback: the request head leaves recv, the parser lets go of the
// connection and it closes once the reply is out.
void http_finish_early(NetConn* c, NetHttpMessage* hm);

void http_reply_ok(NetConn* c);
void http_reply_error(NetConn* c, int status, const char* message);
void http_reply_options(NetConn* c);
// Adds a table of `count` handlers so that the table's order is the list's matching order.
void http_handler_add_table(HttpHandlerList* list, const HttpHandler* table, size_t count);

#ifdef __cplusplus
}
#endif
