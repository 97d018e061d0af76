// Who may use the API: the access mode and key, trust by address (the USB link's computer and the
// device's own loopback repeaters) limited to requests that no other site can make (the Host names
// the device, an Origin is the request's own), and the device's one guard against guessing the key,
// which the network console shares.
#pragma once

#include <cstdint>

#include "dexi/core/string.h"
#include "web_srv/web_srv.h"

enum ApiAccessMode : uint8_t {
    ApiAccessDisabled = 0,
    ApiAccessEnabled = 1,
    ApiAccessKeyRequired = 2,
};

constexpr size_t kAccessKeyLengthMin = 4;
constexpr size_t kAccessKeyLengthMax = 10;
// Wrong keys from one peer within the window before the peer is shut out for the window.
constexpr uint8_t kAccessGuessesMax = 10;
constexpr uint32_t kAccessGuessWindowMs = 60 * 1000;
constexpr size_t kAccessGuardPeers = 8;
// The server's access settings file, by its full path (for readers in other threads).
constexpr char kApiAccessFilePath[] = "/ext/apps_data/web_server/access.json";

typedef struct {
    ApiAccessMode mode;
    DexiString* key;
} ApiAccess;

enum AccessVerdict : uint8_t {
    AccessAllowed,
    AccessForbidden,    // 403
    AccessTooManyKeys,  // 429
};

// What the server asks about the interfaces; absent parts count as "no".
typedef struct {
    bool (*is_usb_peer)(const uint8_t ip[4]);     // an address the USB link's DHCP server handed out
    bool (*is_own_address)(const uint8_t ip[4]);  // one of the device's interface addresses
    void (*get_hostname)(DexiString* out);        // multicast DNS host name, without ".local"
} WebSrvNetworkInfo;

#ifdef __cplusplus
extern "C" {
#endif

// The USB network service's answers; tests may set another table (null restores these).
extern const WebSrvNetworkInfo kWebSrvDeviceNetworkInfo;
void web_srv_set_network_info(const WebSrvNetworkInfo* info);

bool validate_access_key(const char* key);
// Reads the mode and key from the access settings file: missing or unreadable gives disabled, and
// mode "key" with an unusable key falls back to disabled.
void api_access_load(ApiAccess* access, const char* path);
// The computer on the USB link or the device itself (loopback): the owner's, not held to the
// per-peer connection cap, and trusted by the network console.
bool http_access_peer_is_owner(const uint8_t ip[4]);
// The computer on the USB link or one of the device's repeaters (http_repeater_peers.h): the API
// trusts them when no foreign page is involved. Any other loopback client obeys the access rule.
bool http_access_peer_is_trusted(const NetAddr* peer);
// Whether a request with this Host header and Origin (either may be null when absent) can only come
// from the device's own page or a client that is no browser: the Host names the device (an IP
// literal, its ".local" name, "localhost") and an Origin, when sent, is "http://" and that Host.
bool http_access_names_device(const NetStr* host, const NetStr* origin);

// The device's guard against guessing the access key, for the HTTP API and the console alike: a
// peer that gives kAccessGuessesMax wrong keys within the window is refused for the window, however
// many connections it uses. The guard lives in RAM: a restart clears it.
bool access_guard_blocks(const uint8_t ip[4]);
void access_guard_record_failure(const uint8_t ip[4]);
void access_guard_clear(void);
// Compares in time that does not depend on where the keys differ.
bool http_access_key_matches(const DexiString* stored, const char* given, size_t length);
const char* api_access_mode_name(ApiAccessMode mode);

// `path` is the path below "/api".
AccessVerdict http_api_is_access_allowed(ApiAccess* access, const DexiString* path, HttpMethod method,
                                         const NetConn* c, const NetHttpMessage* hm);
// The query text for the log, with the access key's value hidden.
void http_api_redacted_query(const NetStr* query, DexiString* out);

#ifdef __cplusplus
}
#endif
