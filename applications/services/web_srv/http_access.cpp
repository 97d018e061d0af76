// The access rule of the API. Address trust (USB computer, the device's own repeaters) holds only for requests that
// no other site can make: a foreign Origin or a Host the device does not answer to (a DNS
// rebinding page) get the access rule like any remote client. Keys are compared in constant time,
// and the one guard of the device shuts out a peer that keeps guessing, over HTTP or the console.
#include "web_srv/http_access.h"

#include <cstring>
#include <string_view>
#include <strings.h>

#include "dexi/core/kernel.h"
#include "dexi/core/log.h"
#include "toolbox/json_config.h"
#include "web_srv/http_repeater_peers.h"

namespace {

constexpr const char* kTag = "HttpApi";
constexpr uint32_t kHttpDefaultPort = 80;
// Only the pointer is kept, so a table set here must outlive every request that consults it.
const WebSrvNetworkInfo* g_network_info = &kWebSrvDeviceNetworkInfo;

// One peer's record. The other fields mean nothing while `used` is false, and a zeroed entry is a
// free one.
struct AccessGuardEntry {
    uint8_t ip[4];
    uint8_t failures;
    // Tick at which counting began; failures are summed from here, not over a sliding window.
    uint32_t window_start;
    // Zero means no shut-out was set, so a real deadline must never be stored as zero.
    uint32_t blocked_until;
    bool used;
};

// The device's one guard; every use is inside a critical section (HTTP and console threads).
AccessGuardEntry g_guard[kAccessGuardPeers];

bool is_loopback(const uint8_t ip[4]) { return ip[0] == 127 && ip[1] == 0 && ip[2] == 0 && ip[3] == 1; }

bool is_usb_peer(const uint8_t ip[4]) {
    return g_network_info != nullptr && g_network_info->is_usb_peer != nullptr && g_network_info->is_usb_peer(ip);
}

// The sizes are compared first because a string_view need not be terminated; strncasecmp then
// stays within both texts.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Empty text fails, which is how "host:" without digits and "1..2.3" are refused by the callers.
bool all_of(std::string_view text, const char* allowed) {
    return !text.empty() && text.find_first_not_of(allowed) == std::string_view::npos;
}

// "host", "host:port", "[v6]" or "[v6]:port"; the port 1 to 65535 (kHttpDefaultPort when absent).
bool split_host_port(std::string_view text, std::string_view* host, uint32_t* port) {
    size_t colon = std::string_view::npos;
    // An IPv6 literal has colons of its own, so the port is looked for only after the bracket.
    // "[::1]:8080" gives host "[::1]", brackets kept, and port 8080.
    if (!text.empty() && text.front() == '[') {
        size_t close = text.find(']');
        if (close == std::string_view::npos) return false;
        *host = text.substr(0, close + 1);
        if (close + 1 < text.size()) {
            if (text[close + 1] != ':') return false;
            colon = close + 1;
        }
    } else {
        colon = text.find(':');
        *host = text.substr(0, colon);
    }
    // Callers read the first character of the host, so an empty one must not get through. A bare
    // "::1" ends here too, as its first colon is at position 0.
    if (host->empty()) return false;
    *port = kHttpDefaultPort;
    if (colon == std::string_view::npos) return true;
    std::string_view digits = text.substr(colon + 1);
    // Five digits reach at most 99999, so the sum below cannot overflow before the range check.
    if (digits.size() > 5 || !all_of(digits, "0123456789")) return false;
    *port = 0;
    for (char digit : digits) *port = *port * 10 + uint32_t(digit - '0');
    return *port >= 1 && *port <= 65535;
}

// Takes exactly four decimal parts of one to three digits, each at most 255.
bool is_ipv4_literal(std::string_view host) {
    for (int part = 0; part < 4; part++) {
        size_t dot = host.find('.');
        std::string_view number = host.substr(0, dot);
        // The first three parts must end in a dot and the fourth must not: "1.2.3" fails at the
        // third part, "1.2.3.4.5" at the fourth.
        if ((dot == std::string_view::npos) != (part == 3)) return false;
        if (number.size() > 3 || !all_of(number, "0123456789")) return false;
        unsigned value = 0;
        for (char digit : number) value = value * 10 + unsigned(digit - '0');
        if (value > 255) return false;
        host.remove_prefix(dot == std::string_view::npos ? host.size() : dot + 1);
    }
    return true;
}

bool is_own_name(std::string_view host) {
    if (equal_ignoring_case(host, "localhost")) return true;
    if (g_network_info == nullptr || g_network_info->get_hostname == nullptr) return false;
    DexiString* name = dexi_string_alloc();
    g_network_info->get_hostname(name);
    dexi_string_cat_str(name, ".local");
    // ".local" is six characters, so a longer name proves that the host name was not empty. With
    // "kuvobar" the accepted host is "kuvobar.local".
    bool own = dexi_string_size(name) > 6 && equal_ignoring_case(host, dexi_string_get_cstr(name));
    dexi_string_free(name);
    return own;
}

// A host the device answers to by itself: no name that some other party's DNS could point here.
bool host_is_device(std::string_view host) {
    // front() needs a host that is not empty, which split_host_port ensures. Inside the brackets
    // only the characters are checked; a DNS name cannot contain brackets.
    if (host.front() == '[') return host.size() > 2 && all_of(host.substr(1, host.size() - 2), "0123456789abcdefABCDEF:.");
    return is_ipv4_literal(host) || is_own_name(host);
}

// "http://" followed by exactly the request's own host and port.
bool origin_is_own(std::string_view origin, std::string_view host, uint32_t port) {
    constexpr std::string_view kScheme = "http://";
    if (origin.size() <= kScheme.size() || !equal_ignoring_case(origin.substr(0, kScheme.size()), kScheme)) return false;
    std::string_view origin_host;
    uint32_t origin_port = 0;
    if (!split_host_port(origin.substr(kScheme.size()), &origin_host, &origin_port)) return false;
    return origin_port == port && equal_ignoring_case(origin_host, host);
}

bool keys_equal(const DexiString* stored, const char* given, size_t given_len) {
    // Every stored and given byte up to the longest key is looked at, whatever differs first.
    size_t stored_len = dexi_string_size(stored);
    const char* s = dexi_string_get_cstr(stored);
    // The length difference goes in first, because missing bytes read as 0 below: "1234" and
    // "1234" plus a zero byte would otherwise look equal.
    uint8_t diff = uint8_t(stored_len != given_len);
    for (size_t i = 0; i < kAccessKeyLengthMax; i++) {
        uint8_t x = i < stored_len ? uint8_t(s[i]) : 0;
        uint8_t y = i < given_len ? uint8_t(given[i]) : 0;
        diff |= uint8_t(x ^ y);
    }
    // An empty stored key matches nothing, not even an empty given key.
    return diff == 0 && stored_len > 0;
}

// The peer's entry; a new one takes a free entry or the oldest that is not shutting a peer out.
// Null when every entry is shutting a peer out.
AccessGuardEntry* guard_entry(const uint8_t ip[4], bool create) {
    // Callers must stay in their critical section while they use the returned pointer, since
    // another thread could reassign the entry.
    AccessGuardEntry* oldest = nullptr;
    uint32_t now = dexi_get_tick();
    for (AccessGuardEntry& entry : g_guard) {
        if (entry.used && memcmp(entry.ip, ip, 4) == 0) return &entry;
        // The signed difference stays right when the tick counter wraps: with now at 4294967196
        // and a deadline of 100, it is 200, still ahead.
        bool blocking = entry.used && entry.blocked_until != 0 && int32_t(entry.blocked_until - now) > 0;
        if (blocking) continue;
        // A free entry replaces any candidate, and once one is held no used entry can displace it.
        // Among used entries the earliest window start wins.
        if (oldest == nullptr || !entry.used ||
            (oldest->used && int32_t(entry.window_start - oldest->window_start) < 0)) {
            oldest = &entry;
        }
    }
    // A plain lookup stops here, so asking about an unknown peer never takes up an entry.
    if (!create || oldest == nullptr) return nullptr;
    *oldest = {};
    memcpy(oldest->ip, ip, 4);
    oldest->used = true;
    oldest->window_start = now;
    return oldest;
}

// An entry whose shut-out has run out counts as room, because guard_entry can reuse it.
bool guard_full_of_blocked_peers() {
    uint32_t now = dexi_get_tick();
    for (const AccessGuardEntry& entry : g_guard) {
        if (!entry.used || entry.blocked_until == 0 || int32_t(entry.blocked_until - now) <= 0) return false;
    }
    return true;
}

}  // namespace

void web_srv_set_network_info(const WebSrvNetworkInfo* info) {
    g_network_info = info != nullptr ? info : &kWebSrvDeviceNetworkInfo;
}

bool http_access_peer_is_owner(const uint8_t ip[4]) { return is_usb_peer(ip) || is_loopback(ip); }

bool http_access_peer_is_trusted(const NetAddr* peer) { return is_usb_peer(peer->ip) || http_repeater_peer_is(peer); }

bool http_access_names_device(const NetStr* host, const NetStr* origin) {
    std::string_view host_name;
    uint32_t port = 0;
    if (host == nullptr || !split_host_port(std::string_view(host->ptr, host->len), &host_name, &port)) return false;
    if (!host_is_device(host_name)) return false;
    return origin == nullptr || origin_is_own(std::string_view(origin->ptr, origin->len), host_name, port);
}

bool access_guard_blocks(const uint8_t ip[4]) {
    DexiCriticalSection section;
    AccessGuardEntry* entry = guard_entry(ip, false);
    // An unknown peer is normally let through. With all entries shutting peers out, its wrong keys
    // could not be counted, so it is refused until one expires.
    if (entry == nullptr) return guard_full_of_blocked_peers();
    return entry->blocked_until != 0 && int32_t(entry->blocked_until - dexi_get_tick()) > 0;
}

// Counts one wrong key. The flag carries the result out of the critical section, so that logging
// happens after it ends.
void access_guard_record_failure(const uint8_t ip[4]) {
    bool shut_out = false;
    {
        DexiCriticalSection section;
        AccessGuardEntry* entry = guard_entry(ip, true);
        if (entry == nullptr) return;  // every entry shuts a peer out, and so does the guard for new peers
        uint32_t now = dexi_get_tick();
        // Unsigned subtraction survives a tick wrap. A failure 60000 ticks or more after the
        // window start opens a new window and counts as its first.
        if (now - entry->window_start >= kAccessGuessWindowMs) {
            entry->window_start = now;
            entry->failures = 0;
        }
        // With failures from second 0 on, a tenth at second 59 shuts the peer out until second
        // 119.
        if (++entry->failures >= kAccessGuessesMax) {
            entry->blocked_until = now + kAccessGuessWindowMs;
            // The sum can wrap to exactly zero, which would read as no shut-out; one tick later
            // does no harm.
            if (entry->blocked_until == 0) entry->blocked_until = 1;
            // Counting starts afresh, so after the shut-out the peer has ten guesses again.
            entry->failures = 0;
            entry->window_start = now;
            shut_out = true;
        }
    }
    if (shut_out) {
        DEXI_LOG_W(kTag, "Too many wrong access keys from %u.%u.%u.%u: refused for a minute", ip[0], ip[1], ip[2], ip[3]);
    }
}

void access_guard_clear(void) {
    DexiCriticalSection section;
    for (AccessGuardEntry& entry : g_guard) entry = {};
}

// Longer input is refused first, since keys_equal looks at no byte past the tenth.
bool http_access_key_matches(const DexiString* stored, const char* given, size_t length) {
    return length <= kAccessKeyLengthMax && keys_equal(stored, given, length);
}

// Starts from disabled, and only a valid mode changes that. `access->key` must already be
// allocated.
void api_access_load(ApiAccess* access, const char* path) {
    access->mode = ApiAccessDisabled;
    JsonConfig* config = json_config_alloc();
    // A missing file is not an error here: the reads then supply their defaults, mode 0 and an
    // empty key.
    if (json_config_open(config, path) != JsonConfigStatusError) {
        int32_t mode = 0;
        const int32_t mode_default = 0;
        json_config_read_int(config, "access_mode", &mode, &mode_default);
        json_config_read_str(config, "access_key", access->key, "");
        if (mode >= ApiAccessDisabled && mode <= ApiAccessKeyRequired) access->mode = ApiAccessMode(mode);
        // Needs both values, so it follows the two reads. Mode 2 with key "12a4" ends as disabled.
        if (access->mode == ApiAccessKeyRequired && !validate_access_key(dexi_string_get_cstr(access->key))) {
            access->mode = ApiAccessDisabled;
        }
    }
    config->write_pending = false;  // reading fills in defaults; nothing to write back
    json_config_free(config);
}

// Accepts 4 to 10 decimal digits and nothing else.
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

// The order matters: open paths, then trusted peers, then the mode, and only in key mode the guard
// and the key. The guard comes before the key, so a shut-out peer is refused even with the right
// one.
AccessVerdict http_api_is_access_allowed(ApiAccess* access, const DexiString* path, HttpMethod method,
                                         const NetConn* c, const NetHttpMessage* hm) {
    // These two reads stay open in every mode, even for a shut-out peer; other methods on the same
    // paths follow the rule.
    if (method == HttpMethodGet && (dexi_string_equal_str(path, "version") || dexi_string_equal_str(path, "access"))) {
        return AccessAllowed;
    }
    // A trusted address with a foreign Origin or Host is not refused outright; it falls through to
    // the mode like any other peer.
    if (http_access_peer_is_trusted(&c->peer) &&
        http_access_names_device(net_http_get_header(hm, "Host"), net_http_get_header(hm, "Origin"))) {
        return AccessAllowed;
    }
    if (access->mode == ApiAccessEnabled) return AccessAllowed;
    if (access->mode != ApiAccessKeyRequired) return AccessForbidden;
    if (access_guard_blocks(c->peer.ip)) return AccessTooManyKeys;

    char key[kAccessKeyLengthMax + 1] = "";
    int key_len = -1;
    // Browsers cannot set headers of their own on a WebSocket handshake, so the key comes in the
    // query there.
    if (method == HttpMethodWebSocket) {
        key_len = net_http_get_var(&hm->query, "x-api-token", key, sizeof(key));
    } else if (const NetStr* header = net_http_get_header(hm, "X-API-Token"); header != nullptr) {
        // An oversized header is marked rather than cut short, so nothing overruns the buffer and
        // no prefix of it can match.
        key_len = header->len <= kAccessKeyLengthMax ? int(header->len) : NetVarTooLong;
        if (key_len >= 0) memcpy(key, header->ptr, header->len);
    }
    // Sending no key is not a guess and is not counted against the peer.
    if (key_len == NetVarAbsent) return AccessForbidden;
    if (key_len >= 0 && keys_equal(access->key, key, size_t(key_len))) return AccessAllowed;
    // Reached by a wrong key or one that is too long; both count.
    access_guard_record_failure(c->peer.ip);
    return AccessForbidden;
}

// Copies the query pair by pair, replacing secret values: "a=1&key=1234" becomes "a=1&key=***".
void http_api_redacted_query(const NetStr* query, DexiString* out) {
    dexi_string_reset(out);
    const char* p = query->ptr;
    const char* end = query->ptr + query->len;
    while (p < end) {
        const char* amp = static_cast<const char*>(memchr(p, '&', size_t(end - p)));
        const char* pair_end = amp != nullptr ? amp : end;
        // The search ends at this pair's end, so a name without "=" does not borrow one from the
        // next pair.
        const char* eq = static_cast<const char*>(memchr(p, '=', size_t(pair_end - p)));
        size_t name_len = size_t((eq != nullptr ? eq : pair_end) - p);
        bool secret = (name_len == 11 && strncasecmp(p, "x-api-token", 11) == 0) ||
                      (name_len == 3 && strncasecmp(p, "key", 3) == 0);
        // Added only once there is output, so empty pairs at the start vanish: "&&a=1" gives
        // "a=1".
        if (!dexi_string_empty(out)) dexi_string_push_back(out, '&');
        if (secret) {
            dexi_string_cat_printf(out, "%.*s=***", int(name_len), p);
        } else {
            dexi_string_cat_printf(out, "%.*s", int(pair_end - p), p);
        }
        p = pair_end + 1;
    }
}
