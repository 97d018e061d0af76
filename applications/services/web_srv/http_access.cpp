// The access rule of the API. Address trust (USB computer, loopback) holds only for requests
// without a foreign Origin, so a page in a browser on the computer cannot drive the API. Keys are
// compared in constant time, and a peer that keeps guessing is shut out for a while.
#include "web_srv/http_access.h"

#include <cstdio>
#include <string>
#include <cstring>
#include <strings.h>

#include "dexi/core/kernel.h"
#include "dexi/core/log.h"
#include "toolbox/json_config.h"

namespace {

constexpr const char* kTag = "HttpApi";
// Source of the address and host name checks; web_srv_set_network_info can replace it, and null
// brings back the device's own.
const WebSrvNetworkInfo* g_network_info = &kWebSrvDeviceNetworkInfo;

bool is_loopback(const uint8_t ip[4]) { return ip[0] == 127 && ip[1] == 0 && ip[2] == 0 && ip[3] == 1; }

bool is_usb_peer(const uint8_t ip[4]) {
    // Without a source or its callback no peer counts as the USB computer.
    return g_network_info != nullptr && g_network_info->is_usb_peer != nullptr && g_network_info->is_usb_peer(ip);
}

// The host of an Origin such as "http://10.0.4.20:80".
bool origin_is_own(const NetStr* origin) {
    std::string text(origin->ptr, origin->len);
    size_t scheme = text.find("://");
    std::string host = scheme == std::string::npos ? text : text.substr(scheme + 3);
    size_t port = host.find(':');
    if (port != std::string::npos) host.resize(port);
    unsigned a, b, c, d;
    char tail;
    if (sscanf(host.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) == 4 && a < 256 && b < 256 && c < 256 && d < 256) {
        const uint8_t ip[4] = {uint8_t(a), uint8_t(b), uint8_t(c), uint8_t(d)};
        if (is_loopback(ip)) return true;
        return g_network_info != nullptr && g_network_info->is_own_address != nullptr &&
               g_network_info->is_own_address(ip);
    }
    if (g_network_info == nullptr || g_network_info->get_hostname == nullptr) return false;
    DexiString* name = dexi_string_alloc();
    g_network_info->get_hostname(name);
    dexi_string_cat_str(name, ".local");
    // Host names do not depend on case, so "KUVOBAR.local" equals "kuvobar.local".
    bool own = strcasecmp(host.c_str(), dexi_string_get_cstr(name)) == 0;
    dexi_string_free(name);
    return own;
}

bool keys_equal(const DexiString* stored, const char* given, size_t given_len) {
    // Every stored and given byte up to the longest key is looked at, whatever differs first.
    size_t stored_len = dexi_string_size(stored);
    const char* s = dexi_string_get_cstr(stored);
    // The lengths are compared separately because the loop pads the shorter key with zeros, which
    // would equal real zero bytes at the end of the other.
    uint8_t diff = uint8_t(stored_len != given_len);
    for (size_t i = 0; i < kAccessKeyLengthMax; i++) {
        uint8_t x = i < stored_len ? uint8_t(s[i]) : 0;
        uint8_t y = i < given_len ? uint8_t(given[i]) : 0;
        diff |= uint8_t(x ^ y);
    }
    // An empty stored key matches nothing, not even an empty given one.
    return diff == 0 && stored_len > 0;
}

// Finds the peer's entry in a fixed table. With `create` set, an unknown peer takes an unused slot
// if there is one, or else the slot whose window began earliest.
AccessGuardEntry* guard_entry(ApiAccess* access, const uint8_t ip[4], bool create) {
    AccessGuardEntry* oldest = &access->guard[0];
    for (AccessGuardEntry& entry : access->guard) {
        if (entry.used && memcmp(entry.ip, ip, 4) == 0) return &entry;
        // The signed difference keeps the order right when the tick counter wraps: a start at 5
        // minus one at 0xFFFFFFF0 gives 21, so 5 is the later one. Once `oldest` is an unused
        // slot, only another unused slot can replace it.
        if (!entry.used || (oldest->used && int32_t(entry.window_start - oldest->window_start) < 0)) oldest = &entry;
    }
    if (!create) return nullptr;
    *oldest = {};
    memcpy(oldest->ip, ip, 4);
    oldest->used = true;
    oldest->window_start = dexi_get_tick();
    return oldest;
}

bool guard_blocks(ApiAccess* access, const uint8_t ip[4]) {
    // Looks without creating, so that checking a peer does not use up a slot.
    AccessGuardEntry* entry = guard_entry(access, ip, false);
    return entry != nullptr && entry->blocked_until != 0 && int32_t(entry->blocked_until - dexi_get_tick()) > 0;
}

void guard_record_failure(ApiAccess* access, const uint8_t ip[4]) {
    AccessGuardEntry* entry = guard_entry(access, ip, true);
    uint32_t now = dexi_get_tick();
    // Failures count only within one window; the first one after it has run out starts a new
    // window at zero. Unsigned subtraction stays correct when the tick wraps.
    if (now - entry->window_start >= kAccessGuessWindowMs) {
        entry->window_start = now;
        entry->failures = 0;
    }
    // Reaching the limit blocks the peer for one window length from now and clears the count, so
    // it has the full number of tries again afterwards.
    if (++entry->failures >= kAccessGuessesMax) {
        entry->blocked_until = now + kAccessGuessWindowMs;
        entry->failures = 0;
        entry->window_start = now;
        DEXI_LOG_W(kTag, "Too many wrong access keys from %u.%u.%u.%u: refused for a minute", ip[0], ip[1], ip[2], ip[3]);
    }
}

}  // namespace

void web_srv_set_network_info(const WebSrvNetworkInfo* info) {
    g_network_info = info != nullptr ? info : &kWebSrvDeviceNetworkInfo;
}

bool http_access_peer_is_local(const uint8_t ip[4]) { return is_usb_peer(ip) || is_loopback(ip); }

bool http_access_key_matches(const DexiString* stored, const char* given, size_t length) {
    // The length is checked first because keys_equal looks at no byte beyond kAccessKeyLengthMax.
    return length <= kAccessKeyLengthMax && keys_equal(stored, given, length);
}

void api_access_load(ApiAccess* access, const char* path) {
    // Access starts as disabled and is opened only by a valid mode from the file, so a file that
    // fails to open leaves the API closed.
    access->mode = ApiAccessDisabled;
    JsonConfig* config = json_config_alloc();
    if (json_config_open(config, path) != JsonConfigStatusError) {
        int32_t mode = 0;
        const int32_t mode_default = 0;
        json_config_read_int(config, "access_mode", &mode, &mode_default);
        json_config_read_str(config, "access_key", access->key, "");
        // The range is checked before the cast, so an unknown number keeps the API disabled.
        if (mode >= ApiAccessDisabled && mode <= ApiAccessKeyRequired) access->mode = ApiAccessMode(mode);
        // Key mode without a well-formed key falls back to disabled, not to open access.
        if (access->mode == ApiAccessKeyRequired && !validate_access_key(dexi_string_get_cstr(access->key))) {
            access->mode = ApiAccessDisabled;
        }
    }
    config->write_pending = false;  // reading fills in defaults; nothing to write back
    json_config_free(config);
}

bool validate_access_key(const char* key) {
    size_t length = strlen(key);
    if (length < kAccessKeyLengthMin || length > kAccessKeyLengthMax) return false;
    for (size_t i = 0; i < length; i++) {
        if (key[i] < '0' || key[i] > '9') return false;
    }
    return true;
}

const char* api_access_mode_name(ApiAccessMode mode) {
    switch (mode) {
        case ApiAccessEnabled: return "enabled";
        case ApiAccessKeyRequired: return "key";
        default: return "disabled";
    }
}

// The checks go from the most open to the strictest: public paths, trusted address, mode, block,
// and last the key. Only a wrong or overlong key counts towards the block.
AccessVerdict http_api_is_access_allowed(ApiAccess* access, const DexiString* path, HttpMethod method,
                                         const NetConn* c, const NetHttpMessage* hm) {
    if (method == HttpMethodGet && (dexi_string_equal_str(path, "version") || dexi_string_equal_str(path, "access"))) {
        return AccessAllowed;
    }
    const NetStr* origin = net_http_get_header(hm, "Origin");
    bool trusted_address = http_access_peer_is_local(c->peer.ip);
    // A trusted peer with a foreign Origin is not refused here; it merely loses the trust and
    // falls under the mode like any other peer.
    if (trusted_address && (origin == nullptr || origin_is_own(origin))) return AccessAllowed;
    if (access->mode == ApiAccessEnabled) return AccessAllowed;
    if (access->mode != ApiAccessKeyRequired) return AccessForbidden;
    // Comes before the key is read, so a blocked peer is refused even with the right key.
    if (guard_blocks(access, c->peer.ip)) return AccessTooManyKeys;

    char key[kAccessKeyLengthMax + 1] = "";
    int key_len = -1;
    // Browsers cannot add their own headers when opening a WebSocket, so there the key comes in
    // the query.
    if (method == HttpMethodWebSocket) {
        key_len = net_http_get_var(&hm->query, "x-api-token", key, sizeof(key));
    } else if (const NetStr* header = net_http_get_header(hm, "X-API-Token"); header != nullptr) {
        // An overlong header is not copied, as it would overrun `key`, but it still counts as a
        // wrong guess below.
        key_len = header->len <= kAccessKeyLengthMax ? int(header->len) : NetVarTooLong;
        if (key_len >= 0) memcpy(key, header->ptr, header->len);
    }
    // A request without a key is refused but is not recorded as a guess.
    if (key_len == NetVarAbsent) return AccessForbidden;
    if (key_len >= 0 && keys_equal(access->key, key, size_t(key_len))) return AccessAllowed;
    guard_record_failure(access, c->peer.ip);
    return AccessForbidden;
}

// Rewrites a query with the values of secret parameters masked: "key=1234&x=5" becomes
// "key=***&x=5". The other pairs are copied as they are.
void http_api_redacted_query(const NetStr* query, DexiString* out) {
    dexi_string_reset(out);
    const char* p = query->ptr;
    const char* end = query->ptr + query->len;
    while (p < end) {
        const char* amp = static_cast<const char*>(memchr(p, '&', size_t(end - p)));
        const char* pair_end = amp != nullptr ? amp : end;
        const char* eq = static_cast<const char*>(memchr(p, '=', size_t(pair_end - p)));
        size_t name_len = size_t((eq != nullptr ? eq : pair_end) - p);
        // The length is compared too, so only the whole name matches: "keys=1" stays readable.
        bool secret = (name_len == 11 && strncasecmp(p, "x-api-token", 11) == 0) ||
                      (name_len == 3 && strncasecmp(p, "key", 3) == 0);
        if (!dexi_string_empty(out)) dexi_string_push_back(out, '&');
        if (secret) {
            dexi_string_cat_printf(out, "%.*s=***", int(name_len), p);
        } else {
            dexi_string_cat_printf(out, "%.*s", int(pair_end - p), p);
        }
        // Steps over the '&'. After the last pair this lies past `end`, which ends the loop.
        p = pair_end + 1;
    }
}
