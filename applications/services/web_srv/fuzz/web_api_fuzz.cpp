// Fuzz target: bytes a peer sends to the web server's port, through the real engine into the web
// layer above it: the root list ("/api" and the static files), the API root's access rule (Host,
// Origin, key, the guard) and version check, the access settings query, and the name handler's
// JSON body, the control families (the input WebSocket's messages, the time parameters, timer
// documents). The first bytes choose the peer (Wi-Fi phone, USB computer, loopback) and the access
// mode, so every path of the rule is reached; the rest is cut into reads of varying size.
//
// Everything runs here without the kernel and the services: their calls are stubbed below (the
// settings file always writes, the name store takes any name the handler passes on).
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "dexi/core/log.h"
#include "dexi/core/record.h"
#include "dexi_hal/rtc.h"
#include "dexi_hal/version.h"
#include "net_engine/fuzz/fuzz_feed_transport.h"
#include "power/power.h"
#include "sl_info/sl_info.h"
#include "toolbox/json_config.h"
#include "web_srv/http_access.h"
#include "web_srv/http_api_endpoints.h"
#include "web_srv/http_api_root.h"
#include "web_srv/web_srv.h"

namespace {

std::string g_name = "Desk";
const uint8_t kUid[12] = {0x31, 0x00, 0x3A, 0x00, 0x13, 0x51, 0x34, 0x36, 0x30, 0x33, 0x38, 0x36};

}  // namespace

// ---- Core, HAL and service calls the web layer makes -------------------------------------------
extern "C" {
uint32_t dexi_get_tick(void) { return 0; }
uint32_t dexi_kernel_get_tick_frequency(void) { return 1000; }
void __dexi_critical_enter(void) {}
void __dexi_critical_exit(void) {}
void dexi_log_print_format(DexiLogLevel, const char*, const char*, ...) {}
[[noreturn]] void __dexi_crash_implementation(const char* message) {
    fprintf(stderr, "crash check: %p\n", static_cast<const void*>(message));
    abort();
}
// The input, time and Matter services run; the others are absent (their families answer 503).
bool dexi_record_exists(const char* name) {
    return strcmp(name, "input") == 0 || strcmp(name, "sntp") == 0 || strcmp(name, "matter") == 0;
}
void* dexi_record_open(const char* name) {
    static int service;
    if (!dexi_record_exists(name)) abort();
    return &service;
}
void dexi_record_close(const char*) {}

JsonConfig* json_config_alloc(void) { return static_cast<JsonConfig*>(calloc(1, sizeof(JsonConfig))); }
JsonConfigStatus json_config_free(JsonConfig* cfg) {
    free(cfg);
    return JsonConfigStatusOk;
}
JsonConfigStatus json_config_open(JsonConfig*, const char*) { return JsonConfigStatusMissing; }
JsonConfigStatus json_config_read_int(JsonConfig*, const char*, int32_t*, const int32_t*) { return JsonConfigStatusMissing; }
JsonConfigStatus json_config_read_str(JsonConfig*, const char*, DexiString*, const char*) { return JsonConfigStatusMissing; }
JsonConfigStatus json_config_write_int(JsonConfig*, const char*, int32_t) { return JsonConfigStatusOk; }
JsonConfigStatus json_config_write_str(JsonConfig*, const char*, const char*) { return JsonConfigStatusOk; }
}
const uint8_t* dexi_hal_version_uid(void) { return kUid; }
size_t dexi_hal_version_uid_size(void) { return sizeof(kUid); }

#include "fuzz/web_api_fuzz_stubs.inc"

namespace {

const WebSrvNetworkInfo kNetworkInfo = {
    [](const uint8_t ip[4]) { return ip[0] == 10 && ip[1] == 0 && ip[2] == 4 && ip[3] == 21; },
    [](const uint8_t ip[4]) { return ip[0] == 10 && ip[1] == 0 && ip[2] == 4 && ip[3] == 20; },
    [](DexiString* out) { dexi_string_set_str(out, "kuvobar"); },
};

const WebSrvDeviceName kNameStore = {
    [](DexiString* name) { dexi_string_set_str(name, g_name.c_str()); },
    [](const DexiString* name, DexiString* error) {
        if (dexi_string_size(name) > 20) {
            dexi_string_set_str(error, "Name exceeds 20 characters");
            return false;
        }
        g_name = dexi_string_get_cstr(name);
        return true;
    },
};


int fs_stat(const char*, size_t*, uint64_t*) { return 0; }
void fs_list(const char*, void (*)(const char*, void*), void*) {}
void* fs_open(const char*, int) { return nullptr; }
void fs_close(void*) {}
size_t fs_read(void*, void*, size_t) { return 0; }
size_t fs_write(void*, const void*, size_t) { return 0; }
size_t fs_seek(void*, size_t) { return 0; }
bool fs_rename(const char*, const char*) { return false; }
bool fs_remove(const char*) { return false; }
bool fs_mkdir(const char*) { return false; }
const NetFs kNoFiles = {fs_stat, fs_list, fs_open, fs_close, fs_read, fs_write, fs_seek, fs_rename, fs_remove, fs_mkdir};

// The server's root list, as the server thread builds it.
const HttpHandler kRootHandlers[] = {
    {"/api", HttpMethodAny, HttpHandlerCustom, http_api_root_alloc, http_api_root_free, http_api_root_callback,
     http_api_root_hdr_callback, nullptr, nullptr, nullptr},
    {"", HttpMethodGet, HttpHandlerDir, nullptr, nullptr, nullptr, nullptr, "/assets/www/", nullptr, HTTP_CORS_HEADERS},
};

HttpHandlerList g_handlers;

DexiString* request_path(const NetHttpMessage* hm) {
    DexiString* path = dexi_string_alloc();
    for (size_t i = 0; i < hm->uri.len; i++) dexi_string_push_back(path, hm->uri.ptr[i]);
    return path;
}

// The connection-context hooks, as the server thread calls them.
bool dispatch_connection_hooks(NetConn* c, NetEvent event, void* data) {
    ConnectionContext* context = connection_context(c);
    if (event == NetEventWsMessage || event == NetEventWsControl) {
        if (context->ws.on_message != nullptr) context->ws.on_message(c, static_cast<NetWsMessage*>(data));
    } else if (event == NetEventClose) {
        if (context->ws.on_close != nullptr) context->ws.on_close(c);
    } else if (event == NetEventRead) {
        if (!c->is_websocket && !c->is_http && context->raw.on_data != nullptr) context->raw.on_data(c, &c->recv);
    } else {
        return event != NetEventHttpHeaders && event != NetEventHttpMessage;
    }
    return true;
}

void on_event(NetConn* c, NetEvent event, void* data) {
    if (dispatch_connection_hooks(c, event, data)) return;
    if (event == NetEventHttpMessage && connection_context(c)->raw.on_data != nullptr) return;
    auto* hm = static_cast<NetHttpMessage*>(data);
    DexiString* path = request_path(hm);
    if (event == NetEventHttpHeaders) {
        http_handle_headers(path, http_method_from_str(hm), &g_handlers, c, hm);
    } else if (!http_handle_request(path, http_method_from_str(hm), &g_handlers, c, hm)) {
        http_reply_error(c, 400, "Bad Request");
    }
    // The query as the log would show it: no value the API reads as a key survives.
    DexiString* shown = dexi_string_alloc();
    http_api_redacted_query(&hm->query, shown);
    const NetStr redacted = {dexi_string_get_cstr(shown), dexi_string_size(shown)};
    for (const char* secret : {"x-api-token", "key"}) {
        char value[64];
        const int length = net_http_get_var(&redacted, secret, value, sizeof(value));
        if (length > 0 && strcmp(value, "***") != 0) abort();  // an empty value tells nothing
    }
    dexi_string_free(shown);
    // An Origin can only take address trust away, never give it.
    const NetStr* host = net_http_get_header(hm, "Host");
    const NetStr* origin = net_http_get_header(hm, "Origin");
    if (http_access_names_device(host, origin) && !http_access_names_device(host, nullptr)) abort();
    if (origin != nullptr && http_access_names_device(host, origin) &&
        (origin->len < 7 || strncasecmp(origin->ptr, "http://", 7) != 0)) {
        abort();
    }
    dexi_string_free(path);
}

}  // namespace

const NetFs* http_fs_get(void) { return &kNoFiles; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const uint8_t kPeers[3][4] = {{192, 168, 1, 50}, {10, 0, 4, 21}, {127, 0, 0, 1}};
    web_srv_set_network_info(&kNetworkInfo);
    web_srv_set_device_name(&kNameStore);
    g_fuzz_feed = {data + 1, size - 1, 0, false, {}, 128};
    memcpy(g_fuzz_feed.peer, kPeers[(data[0] & 3) % 3], 4);
    g_handlers = {};
    for (size_t i = sizeof(kRootHandlers) / sizeof(kRootHandlers[0]); i > 0; i--) {
        http_handler_add(&g_handlers, &kRootHandlers[i - 1]);
    }
    auto* root = static_cast<ApiRootCtx*>(g_handlers.head->context);
    root->access.mode = ApiAccessMode((data[0] >> 2) % 3);
    dexi_string_set_str(root->access.key, "1234");

    NetSocketTransport transport{&kFuzzFeedOps, nullptr};
    NetLimits limits = kNetLimitsDefault;
    limits.http_head_max = 1024;
    limits.http_body_max = 1024;
    NetMgr* mgr = net_mgr_alloc(&transport, &limits);
    net_http_listen(mgr, "http://0.0.0.0:80", on_event, nullptr);
    for (int round = 0; round < 64 && g_fuzz_feed.at < g_fuzz_feed.size; round++) net_mgr_poll(mgr, 0);
    net_mgr_poll(mgr, 0);
    net_mgr_free(mgr);
    // Every connection has closed: a key a WebSocket held is released.
    for (bool held : g_keys_held) {
        if (held) abort();
    }
    http_handler_list_free(&g_handlers);
    return 0;
}
