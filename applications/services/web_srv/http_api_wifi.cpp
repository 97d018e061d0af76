// "/api/wifi": GET "status", GET "networks", POST "connect", POST "disconnect". Every route answers
// 503 while the Wi-Fi service does not exist, before any other check.
//
// A scan, a join or a disconnection is a job: the request is checked here, on the server thread,
// then a thread "HttpWifi" makes the blocking call and wakes the connection with the job, whose
// reply the server thread sends. The job is shared by that thread and the connection and freed by
// the last of them to let go (a client that went away lets go at its close).
#include "web_srv/http_api_wifi.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "dexi/core/log.h"
#include "dexi/core/mutex.h"
#include "dexi/core/record.h"
#include "dexi/core/thread.h"
#include "toolbox/json_document.h"

namespace {

constexpr const char* kTag = "HttpWiFi";
constexpr uint32_t kJobStackSize = 2048;

struct WifiResponseData {
    int http_status;
    const char* message;
};

constexpr WifiResponseData wifi_response_data[WifiStatusMax] = {
    {200, "OK"},
    {500, "Generic error"},
    {400, "Command timed out"},
    {400, "Already connected"},
    {400, "Already disconnected"},
    {400, "Scan not possible when connected"},
    {400, "Access point not found"},
    {400, "Authentication failed"},
    {400, "DHCP error"},
};

constexpr const char* security_modes[WifiSecurityModeMax] = {"Open", "WPA",       "WPA2",      "WEP",
                                                              "WPA/WPA2", "WPA3", "WPA2/WPA3", "Unsupported"};
constexpr const char* wifi_state[WifiStateMax] = {"unknown",    "disconnected",  "connected",
                                                  "connecting", "disconnecting", "reconnecting"};

struct ApiWifiCtx {
    HttpHandlerList handlers;
    DexiMutex* jobs_lock;
    size_t jobs_in_flight;
};

enum class JobKind : uint8_t { Scan, Connect, Disconnect };

struct WifiJob {
    ApiWifiCtx* ctx;
    NetMgr* mgr;
    unsigned long connection_id;
    int holders;  // the job thread and the connection; under ctx->jobs_lock
    JobKind kind;
    WifiCredentials credentials;
    WifiIpConfig ip_config;
    WifiStatus status;
    uint8_t count;
    WifiScanResult results[kApiWifiNetworksMax];
};

// ---- Replies -------------------------------------------------------------------------------------

void reply_status(NetConn* c, WifiStatus status) {
    if (status == WifiStatusOk) return http_reply_ok(c);
    if (status >= WifiStatusMax) {
        DEXI_LOG_W(kTag, "Unknown wifi status: %d, return generic error", status);
        return http_reply_error(c, 500, "Generic error");
    }
    http_reply_error(c, wifi_response_data[status].http_status, wifi_response_data[status].message);
}

void reply_json(NetConn* c, cJSON* root) {
    char* text = cJSON_Print(root);
    net_http_reply(c, 200, HTTP_JSON_HEADERS, "%s", text);
    cJSON_free(text);
    cJSON_Delete(root);
}

void reply_networks(NetConn* c, const WifiJob& job) {
    if (job.status != WifiStatusOk) return reply_status(c, job.status);
    cJSON* root = cJSON_CreateObject();
    cJSON_AddNumberToObject(root, "count", job.count);
    cJSON* networks = cJSON_AddArrayToObject(root, "networks");
    for (uint8_t i = 0; i < job.count; i++) {
        cJSON* network = cJSON_CreateObject();
        cJSON_AddStringToObject(network, "ssid", job.results[i].ssid);
        cJSON_AddStringToObject(network, "security", security_modes[job.results[i].security_mode]);
        cJSON_AddNumberToObject(network, "rssi", job.results[i].rssi);
        cJSON_AddItemToArray(networks, network);
    }
    reply_json(c, root);
}

void add_ip_config(cJSON* parent, const WifiIpConfig& config) {
    cJSON* ip = cJSON_AddObjectToObject(parent, "ip_config");
    cJSON_AddStringToObject(ip, "ip_method", config.mgmt == WifiIpManagementDynamic ? "dhcp" : "static");
    cJSON_AddStringToObject(ip, "ip_type", config.type == WifiIpTypeV6 ? "ipv6" : "ipv4");
    char address[40];
    if (config.type == WifiIpTypeV6) {
        const uint8_t* b = config.ip6.global.bytes;
        std::snprintf(address, sizeof address, "%x:%x:%x:%x:%x:%x:%x:%x", b[0] << 8 | b[1], b[2] << 8 | b[3],
                      b[4] << 8 | b[5], b[6] << 8 | b[7], b[8] << 8 | b[9], b[10] << 8 | b[11], b[12] << 8 | b[13],
                      b[14] << 8 | b[15]);
    } else {
        const uint8_t* b = config.ip4.address.bytes;
        std::snprintf(address, sizeof address, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    }
    cJSON_AddStringToObject(ip, "address", address);
}

void reply_info(NetConn* c, const WifiInfo& info) {
    cJSON* root = cJSON_CreateObject();
    cJSON_AddStringToObject(root, "state", info.state < WifiStateMax ? wifi_state[info.state] : "unknown");
    if (info.state == WifiStateConnected) {
        char ssid[kWifiSsidSize];
        std::memcpy(ssid, info.ssid, sizeof ssid);
        ssid[sizeof ssid - 1] = '\0';
        cJSON_AddStringToObject(root, "ssid", ssid);
        cJSON_AddStringToObject(root, "security",
                                security_modes[info.security_mode < WifiSecurityModeMax ? info.security_mode
                                                                                        : WifiSecurityModeUnsupported]);
        char bssid[18];
        std::snprintf(bssid, sizeof bssid, "%02X:%02X:%02X:%02X:%02X:%02X", info.bssid[0], info.bssid[1],
                      info.bssid[2], info.bssid[3], info.bssid[4], info.bssid[5]);
        cJSON_AddStringToObject(root, "bssid", bssid);
        cJSON_AddNumberToObject(root, "channel", info.channel);
        cJSON_AddNumberToObject(root, "rssi", info.rssi);
        add_ip_config(root, info.ip_config);
    }
    reply_json(c, root);
}

// ---- Jobs ----------------------------------------------------------------------------------------

void let_go(WifiJob* job) {
    ApiWifiCtx* ctx = job->ctx;
    dexi_mutex_acquire(ctx->jobs_lock, DexiWaitForever);
    const bool last = --job->holders == 0;
    if (last) ctx->jobs_in_flight--;
    dexi_mutex_release(ctx->jobs_lock);
    if (!last) return;
    std::memset(job, 0, sizeof *job);
    free(job);
}

int32_t run_job(void* context) {
    auto* job = static_cast<WifiJob*>(context);
    auto* wifi = static_cast<Wifi*>(dexi_record_open(RECORD_WIFI));
    switch (job->kind) {
        case JobKind::Scan:
            job->status = wifi_scan(wifi, job->results, &job->count, kApiWifiNetworksMax);
            break;
        case JobKind::Connect:
            job->status = wifi_connect(wifi, &job->credentials, &job->ip_config);
            std::memset(job->credentials.passphrase, 0, sizeof job->credentials.passphrase);
            break;
        case JobKind::Disconnect:
            job->status = wifi_disconnect(wifi);
            break;
    }
    dexi_record_close(RECORD_WIFI);
    net_wakeup(job->mgr, job->connection_id, &job, sizeof job);
    let_go(job);
    return 0;
}

void job_thread_ended(DexiThread* thread, DexiThreadState state, void*) {
    if (state == DexiThreadStateStopped) dexi_thread_free(thread);
}

void forget_job(NetConn* c) {
    ConnectionContext* context = connection_context(c);
    context->ws.on_wakeup = nullptr;
    context->ws.on_close = nullptr;
    context->ws.context = nullptr;
}

void job_done(NetConn* c, NetStr* bytes) {
    auto* job = static_cast<WifiJob*>(connection_context(c)->ws.context);
    WifiJob* done = nullptr;
    if (bytes->len == sizeof done) std::memcpy(&done, bytes->ptr, sizeof done);
    if (job == nullptr || done != job) return;
    forget_job(c);
    if (job->kind == JobKind::Scan) {
        reply_networks(c, *job);
    } else {
        reply_status(c, job->status);
    }
    let_go(job);
}

void job_connection_closed(NetConn* c) {
    auto* job = static_cast<WifiJob*>(connection_context(c)->ws.context);
    forget_job(c);
    if (job != nullptr) let_go(job);
}

void start_job(ApiWifiCtx* ctx, NetConn* c, WifiJob* prepared) {
    dexi_mutex_acquire(ctx->jobs_lock, DexiWaitForever);
    const bool room = ctx->jobs_in_flight < kApiWifiJobsMax;
    if (room) ctx->jobs_in_flight++;
    dexi_mutex_release(ctx->jobs_lock);
    if (!room) {
        std::memset(prepared, 0, sizeof *prepared);
        return http_reply_error(c, 503, "Too many Wi-Fi requests in flight");
    }
    auto* job = static_cast<WifiJob*>(malloc(sizeof(WifiJob)));
    *job = *prepared;
    std::memset(prepared, 0, sizeof *prepared);
    job->ctx = ctx;
    job->mgr = c->mgr;
    job->connection_id = c->id;
    job->holders = 2;
    ConnectionContext* context = connection_context(c);
    context->ws.on_wakeup = job_done;
    context->ws.on_close = job_connection_closed;
    context->ws.context = job;
    DexiThread* thread = dexi_thread_alloc_ex("HttpWifi", kJobStackSize, run_job, job);
    dexi_thread_set_state_callback(thread, job_thread_ended);
    dexi_thread_start(thread);
}

// ---- Connect body --------------------------------------------------------------------------------

void append_escaped(DexiString* out, const char* text) {
    for (const char* p = text; *p != '\0'; p++) {
        const unsigned char ch = static_cast<unsigned char>(*p);
        if (ch == '"' || ch == '\\') {
            dexi_string_push_back(out, '\\');
            dexi_string_push_back(out, static_cast<char>(ch));
        } else if (ch < 0x20) {
            dexi_string_cat_printf(out, "\\u%04x", ch);
        } else {
            dexi_string_push_back(out, static_cast<char>(ch));
        }
    }
}

// The error text with the client's words in place of its "%s".
bool fail(DexiString* error, const char* format, const char* words) {
    const char* mark = std::strstr(format, "%s");
    dexi_string_reset(error);
    for (const char* p = format; p != mark; p++) dexi_string_push_back(error, *p);
    append_escaped(error, words);
    dexi_string_cat_str(error, mark + 2);
    return false;
}

const char* string_member(const cJSON* object, const char* key) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    return cJSON_IsString(item) ? item->valuestring : nullptr;
}

bool parse_security(const char* name, WifiSecurityMode* mode) {
    for (uint8_t i = 0; i < WifiSecurityModeUnsupported; i++) {
        if (std::strcmp(name, security_modes[i]) == 0) {
            *mode = static_cast<WifiSecurityMode>(i);
            return true;
        }
    }
    return false;
}

// A dotted quad of four numbers up to 255, nothing else.
bool parse_ipv4(const char* text, WifiIpv4* address) {
    unsigned parts[4];
    char end;
    if (std::sscanf(text, "%3u.%3u.%3u.%3u%c", &parts[0], &parts[1], &parts[2], &parts[3], &end) != 4) return false;
    for (int i = 0; i < 4; i++) {
        if (parts[i] > 255) return false;
        address->bytes[i] = static_cast<uint8_t>(parts[i]);
    }
    return true;
}

bool parse_static(const cJSON* config, WifiIpConfig* ip_config, DexiString* error) {
    const char* keys[] = {"ip_type", "address", "mask", "gateway"};
    for (const char* key : keys) {
        if (string_member(config, key) == nullptr) return fail(error, "Key %s is missing", key);
    }
    WifiIpv4* targets[] = {&ip_config->ip4.address, &ip_config->ip4.mask, &ip_config->ip4.gateway};
    for (int i = 0; i < 3; i++) {
        const char* text = string_member(config, keys[i + 1]);
        if (std::strchr(text, ':') != nullptr) return fail(error, "Address %s is not IPv4", text);
        if (!parse_ipv4(text, targets[i])) return fail(error, "Unable to parse %s as a valid ip", text);
    }
    return true;
}

bool parse_body(const cJSON* root, WifiCredentials* credentials, WifiIpConfig* ip_config, DexiString* error) {
    for (const char* key : {"ssid", "password", "security"}) {
        if (string_member(root, key) == nullptr) return fail(error, "Key %s is missing", key);
    }
    const char* ssid = string_member(root, "ssid");
    const char* password = string_member(root, "password");
    const char* security = string_member(root, "security");
    if (!parse_security(security, &credentials->security_mode)) {
        return fail(error, "%s is not valid security mode", security);
    }
    if (std::strlen(ssid) > kWifiSsidLengthMax) return fail(error, "SSID %s is longer than 32 bytes", ssid);
    if (std::strlen(password) > kWifiPassphraseLengthMax) {
        return fail(error, "The password is longer than 63 characters%s", "");
    }
    const cJSON* config = cJSON_GetObjectItemCaseSensitive(root, "ip_config");
    if (!cJSON_IsObject(config)) return fail(error, "%s is missing", "ip_config");
    const char* method = string_member(config, "ip_method");
    if (method == nullptr) return fail(error, "Key %s is missing", "ip_method");
    *ip_config = WifiIpConfig{};
    ip_config->type = WifiIpTypeV4;
    if (std::strcmp(method, "dhcp") == 0) {
        ip_config->mgmt = WifiIpManagementDynamic;
    } else if (std::strcmp(method, "static") == 0) {
        ip_config->mgmt = WifiIpManagementStatic;
        if (!parse_static(config, ip_config, error)) return false;
    } else {
        return fail(error, "%s is not valid ip_method", method);
    }
    std::strncpy(credentials->ssid, ssid, kWifiSsidSize - 1);
    std::strncpy(credentials->passphrase, password, kWifiPassphraseSize - 1);
    return true;
}

// ---- Routes --------------------------------------------------------------------------------------

bool api_wifi_get_status_callback(const DexiString*, HttpMethod, NetConn* c, NetHttpMessage*, void*) {
    auto* wifi = static_cast<Wifi*>(dexi_record_open(RECORD_WIFI));
    WifiInfo info;
    const WifiStatus status = wifi_get_info(wifi, &info);
    dexi_record_close(RECORD_WIFI);
    if (status != WifiStatusOk) {
        reply_status(c, status);
    } else {
        reply_info(c, info);
    }
    return true;
}

ApiWifiCtx* g_ctx;  // the family's one context, for its sub-routes

bool api_wifi_get_networks_callback(const DexiString*, HttpMethod, NetConn* c, NetHttpMessage*, void*) {
    WifiJob job{};
    job.kind = JobKind::Scan;
    start_job(g_ctx, c, &job);
    return true;
}

bool api_wifi_connect_callback(const DexiString*, HttpMethod, NetConn* c, NetHttpMessage* hm, void*) {
    WifiJob job{};
    job.kind = JobKind::Connect;
    DexiString* error = dexi_string_alloc();
    if (!api_wifi_parse_connect(hm->body.ptr, hm->body.len, &job.credentials, &job.ip_config, error)) {
        http_reply_error(c, 400, dexi_string_get_cstr(error));
    } else {
        start_job(g_ctx, c, &job);
    }
    dexi_string_free(error);
    return true;
}

bool api_wifi_disconnect_callback(const DexiString*, HttpMethod, NetConn* c, NetHttpMessage*, void*) {
    WifiJob job{};
    job.kind = JobKind::Disconnect;
    start_job(g_ctx, c, &job);
    return true;
}

const HttpHandler kWifiHandlers[] = {
    {"networks", HttpMethodGet, HttpHandlerCustom, nullptr, nullptr, api_wifi_get_networks_callback, nullptr, nullptr,
     nullptr, nullptr},
    {"connect", HttpMethodPost, HttpHandlerCustom, nullptr, nullptr, api_wifi_connect_callback, nullptr, nullptr,
     nullptr, nullptr},
    {"disconnect", HttpMethodPost, HttpHandlerCustom, nullptr, nullptr, api_wifi_disconnect_callback, nullptr, nullptr,
     nullptr, nullptr},
    {"status", HttpMethodGet, HttpHandlerCustom, nullptr, nullptr, api_wifi_get_status_callback, nullptr, nullptr,
     nullptr, nullptr},
};

bool is_route(const DexiString* path) {
    for (const HttpHandler& handler : kWifiHandlers) {
        if (dexi_string_start_with_str(path, handler.uri)) return true;
    }
    return false;
}

}  // namespace

bool api_wifi_parse_connect(const char* body, size_t size, WifiCredentials* credentials, WifiIpConfig* ip_config,
                            DexiString* error) {
    JsonDocumentError json_error = JsonDocumentErrorNone;
    cJSON* root = json_document_parse(body, size, &json_error);
    WifiCredentials parsed_credentials{};
    WifiIpConfig parsed_config{};
    bool ok;
    if (!cJSON_IsObject(root)) {
        dexi_string_set_str(error, "Bad Request");
        ok = false;
    } else {
        ok = parse_body(root, &parsed_credentials, &parsed_config, error);
    }
    cJSON_Delete(root);
    if (ok) {
        *credentials = parsed_credentials;
        *ip_config = parsed_config;
    }
    std::memset(&parsed_credentials, 0, sizeof parsed_credentials);
    return ok;
}

const HttpHandler* http_api_wifi_routes(size_t* count) {
    *count = sizeof kWifiHandlers / sizeof kWifiHandlers[0];
    return kWifiHandlers;
}

void* api_wifi_alloc(void) {
    auto* ctx = static_cast<ApiWifiCtx*>(calloc(1, sizeof(ApiWifiCtx)));
    http_handler_add_table(&ctx->handlers, kWifiHandlers, sizeof kWifiHandlers / sizeof kWifiHandlers[0]);
    ctx->jobs_lock = dexi_mutex_alloc(DexiMutexTypeNormal);
    g_ctx = ctx;
    return ctx;
}

void api_wifi_free(void* context) {
    auto* ctx = static_cast<ApiWifiCtx*>(context);
    http_handler_list_free(&ctx->handlers);
    dexi_mutex_free(ctx->jobs_lock);
    if (g_ctx == ctx) g_ctx = nullptr;
    free(ctx);
}

bool api_wifi_callback(const DexiString* path, HttpMethod method, NetConn* c, NetHttpMessage* hm, void* context) {
    auto* ctx = static_cast<ApiWifiCtx*>(context);
    if (!dexi_record_exists(RECORD_WIFI)) {
        if (!is_route(path)) return false;
        http_reply_error(c, 503, "WiFi service not available");
        return true;
    }
    return http_handle_request(path, method, &ctx->handlers, c, hm);
}
