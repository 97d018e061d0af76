// The API root "/api": its header callback checks access and the API version before any family
// sees a request; its request callback serves "access" and passes everything else down the list
// of API families. The access mode and key live in the server's "/data/access.json".
#include "web_srv/http_api_root.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "dexi/core/log.h"
#include "toolbox/json_config.h"
#include "web_srv/http_api_account.h"
#include "web_srv/http_api_assets.h"
#include "web_srv/http_api_ble.h"
#include "web_srv/http_api_display.h"
#include "web_srv/http_api_endpoints.h"
#include "web_srv/http_api_input.h"
#include "web_srv/http_api_kuvo.h"
#include "web_srv/http_api_matter.h"
#include "web_srv/http_api_time.h"
#include "web_srv/http_api_update.h"
#include "web_srv/http_api_wifi.h"
#include "web_srv/http_api_screen.h"
#include "web_srv/http_api_storage.h"

namespace {

constexpr const char* kTag = "HttpApi";
constexpr const char* kAccessFile = "/data/access.json";
constexpr const char* kKeyMode = "access_mode";
constexpr const char* kKeyKey = "access_key";
constexpr size_t kSemverTextMax = 7;  // of the WebSocket query variable; the header has no such cut

// API families in matching order; added from the last so the first ends up at the head.
const HttpHandler kApiHandlers[] = {
    {"version", HttpMethodGet, HttpHandlerCustom, nullptr, nullptr, http_api_version_callback, nullptr, nullptr, nullptr, nullptr},
    {"input", HttpMethodPost | HttpMethodWebSocket, HttpHandlerCustom, http_api_input_alloc, http_api_input_free, http_api_input_callback, nullptr, nullptr, nullptr, nullptr},
    {"status", HttpMethodGet, HttpHandlerCustom, http_api_status_alloc, http_api_status_free, http_api_status_callback, nullptr, nullptr, nullptr, nullptr},
    {"wifi", HttpMethodAny, HttpHandlerCustom, api_wifi_alloc, api_wifi_free, api_wifi_callback, nullptr, nullptr, nullptr, nullptr},
    {"ble", HttpMethodAny, HttpHandlerCustom, http_api_ble_alloc, http_api_ble_free, http_api_ble_callback, nullptr, nullptr, nullptr, nullptr},
    {"time", HttpMethodAny, HttpHandlerCustom, http_api_time_alloc, http_api_time_free, http_api_time_callback, nullptr, nullptr, nullptr, nullptr},
    {"name", HttpMethodGet | HttpMethodPost, HttpHandlerCustom, nullptr, nullptr, http_api_name_callback, nullptr, nullptr, nullptr, nullptr},
    {"kuvo", HttpMethodAny, HttpHandlerCustom, http_api_kuvo_alloc, http_api_kuvo_free, http_api_kuvo_callback, nullptr, nullptr, nullptr, nullptr},
    {"matter", HttpMethodAny, HttpHandlerCustom, http_api_matter_alloc, http_api_matter_free, http_api_matter_callback, nullptr, nullptr, nullptr, nullptr},
    {"display", HttpMethodAny, HttpHandlerCustom, http_api_display_alloc, http_api_display_free, http_api_display_callback, nullptr, nullptr, nullptr, nullptr},
    {"screen", HttpMethodAny, HttpHandlerCustom, nullptr, nullptr, http_api_screen_callback, nullptr, nullptr, nullptr, nullptr},
    {"screen/ws", HttpMethodAny, HttpHandlerCustom, http_api_screen_ws_alloc, http_api_screen_ws_free, http_api_screen_ws_callback, nullptr, nullptr, nullptr, nullptr},
    {"storage", HttpMethodGet | HttpMethodPost | HttpMethodDelete, HttpHandlerCustom, api_storage_alloc, api_storage_free,
     api_storage_callback, api_storage_headers_callback, nullptr, nullptr, nullptr},
    {"assets", HttpMethodPost | HttpMethodDelete, HttpHandlerCustom, api_assets_alloc, api_assets_free, api_assets_callback,
     api_assets_headers_callback, nullptr, nullptr, nullptr},
    {"audio", HttpMethodGet | HttpMethodPost | HttpMethodDelete, HttpHandlerCustom, api_audio_alloc, api_audio_free,
     api_audio_callback, nullptr, nullptr, nullptr, nullptr},
    {"account", HttpMethodAny, HttpHandlerCustom, http_api_account_alloc, http_api_account_free, http_api_account_callback,
     nullptr, nullptr, nullptr, nullptr},
    {"update", HttpMethodAny, HttpHandlerCustom, http_api_update_alloc, http_api_update_free, http_api_update_callback,
     http_api_update_hdr_callback_root, nullptr, nullptr, nullptr},
};

// Writes the mode and, when given, the key in one go; false when the file could not be written.
bool store_access(ApiAccessMode mode, const char* key) {
    // Key and mode are gathered in one config object. Any failed step stops the ones after it, and
    // the result is true only if the final write succeeded too.
    JsonConfig* config = json_config_alloc();
    bool ok = json_config_open(config, kAccessFile) != JsonConfigStatusError;
    if (ok && key != nullptr) ok = json_config_write_str(config, kKeyKey, key) != JsonConfigStatusError;
    if (ok) ok = json_config_write_int(config, kKeyMode, mode) != JsonConfigStatusError;
    // Stops json_config_free from writing a half-made change, such as a new key without its mode.
    if (!ok) config->write_pending = false;
    // The free has to stand on the left of the &&: with the operands swapped, a failed step would
    // skip it and leak the config.
    return json_config_free(config) == JsonConfigStatusOk && ok;
}

// Compares with the names that the GET reply prints, so a client can send back what it read. The
// output is set only when a name matches.
bool parse_mode(const char* text, ApiAccessMode* mode) {
    for (ApiAccessMode candidate : {ApiAccessDisabled, ApiAccessEnabled, ApiAccessKeyRequired}) {
        if (strcmp(text, api_access_mode_name(candidate)) == 0) {
            *mode = candidate;
            return true;
        }
    }
    return false;
}

// Checks the whole request first, then writes the file, and changes the running settings last. A
// refused or failed request therefore leaves the mode and key in use as they were.
void handle_access_post(ApiRootCtx* root, NetConn* c, NetHttpMessage* hm) {
    char mode_text[11];
    char key[kAccessKeyLengthMax + 1];
    ApiAccessMode mode;
    // The order matters: mode_text is filled only if the variable was found, and parse_mode must
    // not see it otherwise.
    if (net_http_get_var(&hm->query, "mode", mode_text, sizeof(mode_text)) < 0 || !parse_mode(mode_text, &mode)) {
        return http_reply_error(c, 400, "Bad Request");
    }
    // The key is optional, but a bad one is refused, not ignored. The buffer holds ten characters
    // and the ending zero, so an eleven-character key is reported as too long instead of being
    // cut.
    int key_len = net_http_get_var(&hm->query, "key", key, sizeof(key));
    if (key_len == NetVarTooLong || (key_len >= 0 && !validate_access_key(key))) {
        return http_reply_error(c, 400, "Bad Request");
    }
    bool with_key = key_len >= 0;
    // Turning the key mode on takes a key in the same request, even if one is already stored.
    if (mode == ApiAccessKeyRequired && !with_key) return http_reply_error(c, 400, "Bad Request");
    if (!store_access(mode, with_key ? key : nullptr)) {
        DEXI_LOG_E(kTag, "Failed to save access settings");
        return http_reply_error(c, 500, "Failed to save access settings");
    }
    root->access.mode = mode;
    // Without a new key the old one stays, here as in the file, since store_access leaves it out
    // as well.
    if (with_key) dexi_string_set_str(root->access.key, key);
    DEXI_LOG_I(kTag, "Access mode: %s", api_access_mode_name(mode));
    http_reply_ok(c);
}

void handle_access(ApiRootCtx* root, HttpMethod method, NetConn* c, NetHttpMessage* hm) {
    if (method == HttpMethodGet) {
        // Tells only whether the stored key has a usable form; the key itself is not sent.
        bool key_valid = validate_access_key(dexi_string_get_cstr(root->access.key));
        net_http_reply(c, 200, HTTP_JSON_HEADERS, "{\"mode\":\"%s\",\"key_valid\":%s}\n",
                       api_access_mode_name(root->access.mode), key_valid ? "true" : "false");
    } else if (method == HttpMethodPost) {
        handle_access_post(root, c, hm);
    } else {
        http_reply_error(c, 405, "Method Not Allowed");
    }
}

// The version a client speaks: kNoVersion when it names none, -1 when malformed, else the major.
constexpr int kNoVersion = -2;

// The major of a version text: the decimal number before the first "." (-1 unless it fits 8 bits).
int major_of(NetStr text) {
    const char* dot = static_cast<const char*>(memchr(text.ptr, '.', text.len));
    size_t digits = dot != nullptr ? static_cast<size_t>(dot - text.ptr) : text.len;
    if (digits == 0 || digits > 3) return -1;
    int major = 0;
    for (size_t i = 0; i < digits; i++) {
        if (text.ptr[i] < '0' || text.ptr[i] > '9') return -1;
        major = major * 10 + (text.ptr[i] - '0');
    }
    return major <= 255 ? major : -1;
}

int requested_major(HttpMethod method, const NetHttpMessage* hm) {
    if (method == HttpMethodWebSocket) {
        char text[kSemverTextMax + 1] = "";
        int n = net_http_get_var(&hm->query, "x-api-sem-ver", text, sizeof(text));
        if (n == NetVarAbsent) return kNoVersion;
        if (n < 0) return -1;
        return major_of({text, static_cast<size_t>(n)});
    }
    const NetStr* header = net_http_get_header(hm, "X-API-Sem-Ver");
    if (header == nullptr) return kNoVersion;
    return major_of(*header);
}

}  // namespace

void* http_api_root_alloc(void) {
    auto* root = static_cast<ApiRootCtx*>(calloc(1, sizeof(ApiRootCtx)));
    for (size_t i = sizeof(kApiHandlers) / sizeof(kApiHandlers[0]); i > 0; i--) {
        http_handler_add(&root->handlers, &kApiHandlers[i - 1]);
    }
    root->access.key = dexi_string_alloc();
    api_access_load(&root->access, kAccessFile);
    access_guard_clear();  // the server starts with the device: no peer has guessed yet
    return root;
}

void http_api_root_free(void* ctx) {
    auto* root = static_cast<ApiRootCtx*>(ctx);
    http_handler_list_free(&root->handlers);
    dexi_string_free(root->access.key);
    free(root);
}

// The family goes to the head of the list and is tried before those already there. Only the
// pointer is kept, so the handler has to outlive the root.
void http_api_root_add_family(ApiRootCtx* root, const HttpHandler* handler) { http_handler_add(&root->handlers, handler); }

const HttpHandler* http_api_families(size_t* count) {
    *count = sizeof(kApiHandlers) / sizeof(kApiHandlers[0]);
    return kApiHandlers;
}

bool http_api_is_version_allowed(HttpMethod method, NetConn* c, const NetHttpMessage* hm) {
    // A client of another version must still be able to ask which version is spoken here, so this
    // comes before the check.
    if (net_match(hm->uri, "*/version")) return true;
    int major = requested_major(method, hm);
    if (major == kNoVersion) return true;
    if (major < 0) {
        http_reply_error(c, 400, "Bad Request");
        return false;
    }
    // Only the major number decides; a different minor or patch number passes.
    if (major != kApiSemverMajor) {
        http_reply_error(c, 405, "Incompatible API version");
        return false;
    }
    return true;
}

// Returning true means the request has been answered here. Each early answer is followed by
// http_finish_early, so the server does not go on to take in a body nobody wants.
bool http_api_root_hdr_callback(const DexiString* path, HttpMethod method, NetConn* c, NetHttpMessage* hm, void* ctx) {
    auto* root = static_cast<ApiRootCtx*>(ctx);
    DEXI_LOG_D(kTag, "%.*s %.*s", int(hm->method.len), hm->method.ptr, int(hm->uri.len), hm->uri.ptr);
    if (hm->query.len > 0) {
        // The query may carry the access key: it never reaches the log.
        DexiString* shown = dexi_string_alloc();
        http_api_redacted_query(&hm->query, shown);
        DEXI_LOG_D(kTag, "Query %s", dexi_string_get_cstr(shown));
        dexi_string_free(shown);
    }
    // Comes before the access check because a browser's preflight request does not carry the key;
    // refusing it would block the real request that follows.
    if (method == HttpMethodOptions) {
        http_reply_options(c);
        http_finish_early(c, hm);
        return true;
    }
    AccessVerdict verdict = http_api_is_access_allowed(&root->access, path, method, c, hm);
    if (verdict != AccessAllowed) {
        if (verdict == AccessTooManyKeys) {
            http_reply_error(c, 429, "Too Many Requests");
        } else {
            http_reply_error(c, 403, "Forbidden");
        }
        http_finish_early(c, hm);
        return true;
    }
    // The check has already written its own error reply, so only the connection is left to wind
    // up.
    if (!http_api_is_version_allowed(method, c, hm)) {
        http_finish_early(c, hm);
        return true;
    }
    // Families with a header callback may take the request now; false leaves it for the request
    // callback.
    return http_handle_headers(path, method, &root->handlers, c, hm);
}

bool http_api_root_callback(const DexiString* path, HttpMethod method, NetConn* c, NetHttpMessage* hm, void* ctx) {
    auto* root = static_cast<ApiRootCtx*>(ctx);
    // Matched as a whole word and before the list, so no family can take "access" over, while
    // "access/x" still goes to the families.
    if (dexi_string_equal_str(path, "access")) {
        handle_access(root, method, c, hm);
        return true;
    }
    return http_handle_request(path, method, &root->handlers, c, hm);
}
