// "/api/wifi": GET "status", GET "networks", POST "connect", POST "disconnect". Every route answers
// 503 while the Wi-Fi service does not exist, before any other check.
//
// A scan, a join or a disconnection is a job (web_srv/http_job.h): the request is checked here, on
// the server thread, a thread "HttpWifi" makes the blocking call, and the reply is sent from the
// server thread; a client that went away meanwhile only makes the reply fall away.
#include "web_srv/http_api_wifi.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dexi/core/log.h"
#include "dexi/core/record.h"
#include "web_srv/http_job.h"

namespace {

// Serves the Wi-Fi routes from one handler table and turns the service's results into JSON or an
// error. api_wifi_callback first tests that the service's record exists, then lets the table pick
// a route. Status is read and answered at once on the server thread. The other three fill a
// WifiJob on the stack and pass it through start_job, which copies it to the heap; run_job then
// works on that copy in its thread and reply_job answers from it on the server thread. The routes
// reach the shared job limit through g_ctx, so api_wifi_alloc must run before a request arrives.
constexpr const char* kTag = "HttpWiFi";
constexpr uint32_t kJobStackSize = 2048;

struct WifiResponseData {
    int http_status;
    const char* message;
};

// Indexed by WifiStatus, so the rows must stay in the order of that enum: status 6 gives 400
// "Access point not found". A status added without a row here would leave a null message.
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

// Indexed by WifiSecurityMode. The names before "Unsupported" are the ones the connect body
// accepts, so a client can send back what a scan gave it.
constexpr const char* security_modes[WifiSecurityModeMax] = {"Open", "WPA",       "WPA2",      "WEP",
                                                              "WPA/WPA2", "WPA3", "WPA2/WPA3", "Unsupported"};
constexpr const char* wifi_state[WifiStateMax] = {"unknown",    "disconnected",  "connected",
                                                  "connecting", "disconnecting", "reconnecting"};

struct ApiWifiCtx {
    HttpHandlerList handlers;
    HttpJobs jobs;
};

enum class JobKind : uint8_t { Scan, Connect, Disconnect };

// One job of any kind. A scan fills count and results, a join reads credentials and ip_config, and
// each kind sets status. http_job_start copies it byte by byte, so it must not gain members that
// point into the caller's stack.
struct WifiJob {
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
    // Keeps a status beyond the table from indexing past its end.
    if (status >= WifiStatusMax) {
        DEXI_LOG_W(kTag, "Unknown wifi status: %d, return generic error", status);
        return http_reply_error(c, 500, "Generic error");
    }
    http_reply_error(c, wifi_response_data[status].http_status, wifi_response_data[status].message);
}

// Takes over root and deletes it, so the caller must not touch the tree afterwards.
void reply_json(NetConn* c, cJSON* root) {
    char* text = cJSON_Print(root);
    // The text goes through "%s" because an SSID in it may hold a percent sign.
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
        // The array owns the network from here on, so deleting root in reply_json frees it too.
        cJSON_AddItemToArray(networks, network);
    }
    reply_json(c, root);
}

void add_ip_config(cJSON* parent, const WifiIpConfig& config) {
    cJSON* ip = cJSON_AddObjectToObject(parent, "ip_config");
    cJSON_AddStringToObject(ip, "ip_method", config.mgmt == WifiIpManagementDynamic ? "dhcp" : "static");
    cJSON_AddStringToObject(ip, "ip_type", config.type == WifiIpTypeV6 ? "ipv6" : "ipv4");
    // Room for the longest IPv6 text: 8 groups of 4 digits, 7 colons and the NUL make 40.
    char address[40];
    if (config.type == WifiIpTypeV6) {
        const uint8_t* b = config.ip6.global.bytes;
        // Each pair of bytes makes one group, high byte first: 0xfe, 0x80 prints as "fe80". Zero
        // groups are written as "0" and not shortened to "::".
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
    // The network's details are given only while connected; in other states the reply holds
    // "state" alone.
    if (info.state == WifiStateConnected) {
        // Copied so that the last byte can be set to NUL, whether or not the service's field ends
        // in one.
        char ssid[kWifiSsidSize];
        std::memcpy(ssid, info.ssid, sizeof ssid);
        ssid[sizeof ssid - 1] = '\0';
        cJSON_AddStringToObject(root, "ssid", ssid);
        cJSON_AddStringToObject(root, "security",
                                security_modes[info.security_mode < WifiSecurityModeMax ? info.security_mode
                                                                                        : WifiSecurityModeUnsupported]);
        // 6 pairs of hex digits, 5 colons and the NUL make 18.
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

void run_job(void* data) {
    // This is the job's heap copy, not the struct the route filled, so results written here are
    // what reply_job reads.
    auto* job = static_cast<WifiJob*>(data);
    auto* wifi = static_cast<Wifi*>(dexi_record_open(RECORD_WIFI));
    switch (job->kind) {
        case JobKind::Scan:
            job->status = wifi_scan(wifi, job->results, &job->count, kApiWifiNetworksMax);
            break;
        case JobKind::Connect:
            job->status = wifi_connect(wifi, &job->credentials, &job->ip_config);
            // The passphrase is needed only for the call above; the job itself lives on until the
            // reply is sent or the client has gone.
            std::memset(job->credentials.passphrase, 0, sizeof job->credentials.passphrase);
            break;
        case JobKind::Disconnect:
            job->status = wifi_disconnect(wifi);
            break;
    }
    dexi_record_close(RECORD_WIFI);
}

// Called on the server thread after run_job has ended, so the job can be read without a lock. The
// job may be freed once this returns.
void reply_job(NetConn* c, void* data) {
    const auto* job = static_cast<const WifiJob*>(data);
    if (job->kind == JobKind::Scan) {
        reply_networks(c, *job);
    } else {
        reply_status(c, job->status);
    }
}

// The prepared job (with a passphrase, for a join) is wiped here whatever happens.
void start_job(ApiWifiCtx* ctx, NetConn* c, WifiJob* prepared) {
    // False means that kApiWifiJobsMax jobs are still held and nothing was started, so the refusal
    // is sent here. On success nothing is sent yet: reply_job answers later.
    if (!http_job_start(&ctx->jobs, c, "HttpWifi", kJobStackSize, prepared, sizeof *prepared, run_job, reply_job)) {
        http_reply_error(c, 503, "Too many Wi-Fi requests in flight");
    }
    std::memset(prepared, 0, sizeof *prepared);
}

// ---- Routes --------------------------------------------------------------------------------------

bool api_wifi_get_status_callback(const DexiString*, HttpMethod, NetConn* c, NetHttpMessage*, void*) {
    auto* wifi = static_cast<Wifi*>(dexi_record_open(RECORD_WIFI));
    WifiInfo info;
    const WifiStatus status = wifi_get_info(wifi, &info);
    // The record can be closed before the reply because info is a local struct filled by the call.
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
    // On failure the job is left zeroed and never started. The error text can go into the reply as
    // it is, since the parser has already escaped the client's words.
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

// The one list of routes: api_wifi_alloc registers it, http_api_wifi_routes hands it out and
// is_route searches it, so a new route is added here only.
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

// Compares by prefix and ignores the method, so "status/x" counts as a route too. It is used only
// to choose the answer while the service is absent.
bool is_route(const DexiString* path) {
    for (const HttpHandler& handler : kWifiHandlers) {
        if (dexi_string_start_with_str(path, handler.uri)) return true;
    }
    return false;
}

}  // namespace

const HttpHandler* http_api_wifi_routes(size_t* count) {
    *count = sizeof kWifiHandlers / sizeof kWifiHandlers[0];
    return kWifiHandlers;
}

void* api_wifi_alloc(void) {
    auto* ctx = static_cast<ApiWifiCtx*>(calloc(1, sizeof(ApiWifiCtx)));
    http_handler_add_table(&ctx->handlers, kWifiHandlers, sizeof kWifiHandlers / sizeof kWifiHandlers[0]);
    http_jobs_init(&ctx->jobs, kApiWifiJobsMax);
    g_ctx = ctx;
    return ctx;
}

// No job may be in flight here: http_jobs_deinit checks for that, because a running job still uses
// the lock inside ctx.
void api_wifi_free(void* context) {
    auto* ctx = static_cast<ApiWifiCtx*>(context);
    http_handler_list_free(&ctx->handlers);
    http_jobs_deinit(&ctx->jobs);
    // A newer context may have taken the place of this one; it is then left alone.
    if (g_ctx == ctx) g_ctx = nullptr;
    free(ctx);
}

bool api_wifi_callback(const DexiString* path, HttpMethod method, NetConn* c, NetHttpMessage* hm, void* context) {
    auto* ctx = static_cast<ApiWifiCtx*>(context);
    // Tested on each request, before a route can open the record, so the routes need no test of
    // their own.
    if (!dexi_record_exists(RECORD_WIFI)) {
        // An unknown path is left to the caller, even while the service is absent.
        if (!is_route(path)) return false;
        http_reply_error(c, 503, "WiFi service not available");
        return true;
    }
    return http_handle_request(path, method, &ctx->handlers, c, hm);
}
