// The route tree: lists of handler instances matched by plain path prefix, the method check, and
// the common replies of the API.
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "dexi/core/check.h"
#include "web_srv/web_srv.h"

namespace {

struct MethodName {
    const char* name;
    HttpMethod method;
};

constexpr MethodName kMethods[] = {
    {"GET", HttpMethodGet},         {"POST", HttpMethodPost},   {"DELETE", HttpMethodDelete},
    {"PUT", HttpMethodPut},         {"OPTIONS", HttpMethodOptions}, {"HEAD", HttpMethodHead},
    {"CONNECT", HttpMethodConnect}, {"PATCH", HttpMethodPatch}, {"TRACE", HttpMethodTrace},
};

// The path below a handler: without its uri and one leading "/".
DexiString* remaining_path(const DexiString* path, const char* uri) {
    // Works on a copy, because the full path is still needed for handlers tried later. With the
    // uri "/api/display", the path "/api/display/draw" leaves "draw"; a uri ending in "/" gives
    // the same result.
    DexiString* rest = dexi_string_alloc_set(path);
    dexi_string_right(rest, strlen(uri));
    if (dexi_string_start_with_str(rest, "/")) dexi_string_right(rest, 1);
    return rest;
}

bool method_accepted(HttpMethod method, const HttpHandler* handler) {
    return method != HttpMethodUnknown && (handler->method & method) != 0;
}

bool dispatch(const DexiString* path, HttpMethod method, HttpHandlerList* list, NetConn* c, NetHttpMessage* hm,
              bool headers) {
    // The first handler that answers ends the walk, and a callback returning false passes the
    // request on to the next match. A false result means nobody replied, so the caller still has
    // to.
    for (HttpHandlerInstance* it = list->head; it != nullptr; it = it->next) {
        const HttpHandler* handler = it->handler;
        if (!dexi_string_start_with_str(path, handler->uri)) continue;
        // This test stands before the method check on purpose: in the header pass, a handler
        // without on_headers must not answer 405, since its turn comes with the whole request.
        if (headers && (handler->type != HttpHandlerCustom || handler->on_headers == nullptr)) continue;
        // A wrong method ends the walk at once, so a later handler with the same prefix is not
        // reached. Methods that share a uri therefore belong in one handler's mask.
        if (!method_accepted(method, handler)) {
            http_reply_error(c, 405, "Method Not Allowed");
            if (headers) http_finish_early(c, hm);
            return true;
        }
        if (handler->type != HttpHandlerCustom) {
            NetServeOptions options{handler->path, handler->mime_types_custom, handler->extra_headers, http_fs_get()};
            if (handler->type == HttpHandlerDir) {
                net_http_serve_dir(c, hm, &options);
            } else {
                net_http_serve_file(c, hm, handler->path, &options);
            }
            return true;
        }
        HttpRequestCallback callback = headers ? handler->on_headers : handler->on_request;
        if (callback == nullptr) continue;
        // The remaining path lives only for the call; a callback that needs it afterwards has to
        // keep its own copy.
        DexiString* rest = remaining_path(path, handler->uri);
        bool handled = callback(rest, method, c, hm, it->context);
        dexi_string_free(rest);
        if (handled) return true;
    }
    return false;
}

}  // namespace

void http_handler_add(HttpHandlerList* list, const HttpHandler* handler) {
    dexi_check(list != nullptr && handler != nullptr);
    auto* instance = static_cast<HttpHandlerInstance*>(calloc(1, sizeof(HttpHandlerInstance)));
    // Only the pointer is kept, so the handler must outlive the list. The context stays null when
    // there is no ctx_alloc.
    instance->handler = handler;
    if (handler->type == HttpHandlerCustom && handler->ctx_alloc != nullptr) instance->context = handler->ctx_alloc();
    // Adding at the head means the handler added last is tried first.
    instance->next = list->head;
    list->head = instance;
}

void http_handler_list_free(HttpHandlerList* list) {
    while (list->head != nullptr) {
        HttpHandlerInstance* instance = list->head;
        list->head = instance->next;
        if (instance->handler->ctx_free != nullptr) instance->handler->ctx_free(instance->context);
        free(instance);
    }
}

bool http_handle_request(const DexiString* path, HttpMethod method, HttpHandlerList* list, NetConn* c,
                         NetHttpMessage* hm) {
    return dispatch(path, method, list, c, hm, false);
}

bool http_handle_headers(const DexiString* path, HttpMethod method, HttpHandlerList* list, NetConn* c,
                         NetHttpMessage* hm) {
    return dispatch(path, method, list, c, hm, true);
}

HttpMethod http_method_from_str(const NetHttpMessage* hm) {
    for (const MethodName& entry : kMethods) {
        if (!net_str_equal_nocase(hm->method, entry.name)) continue;
        // A GET carrying this key is a WebSocket handshake, so it is reported as its own method
        // and checked as such against the handler's mask.
        if (entry.method == HttpMethodGet && net_http_get_header(hm, "Sec-WebSocket-Key") != nullptr) {
            return HttpMethodWebSocket;
        }
        return entry.method;
    }
    return HttpMethodUnknown;
}

void http_finish_early(NetConn* c, NetHttpMessage* hm) {
    // Sends nothing itself: the reply has to be written before this call, as dispatch does with
    // its 405.
    net_http_consume_head(c, hm);
    net_http_detach(c);
    c->is_draining = true;
}

void http_reply_ok(NetConn* c) { net_http_reply(c, 200, HTTP_JSON_HEADERS, "{\"result\":\"OK\"}\n"); }

void http_reply_error(NetConn* c, int status, const char* message) {
    // The message is put into the JSON unescaped, so it must hold no quotes or backslashes.
    net_http_reply(c, status, HTTP_JSON_HEADERS, "{\"error\":\"%s\"}\n", message);
}

void http_reply_options(NetConn* c) { net_http_reply(c, 200, HTTP_CORS_HEADERS, "%s", ""); }

void http_handler_add_table(HttpHandlerList* list, const HttpHandler* table, size_t count) {
    // Goes backwards because each add lands at the head: a table A, B, C is added as C, B, A and
    // then tried as A, B, C. Counting down to 1 also keeps the unsigned index from wrapping when
    // count is 0.
    for (size_t i = count; i > 0; i--) http_handler_add(list, &table[i - 1]);
}
