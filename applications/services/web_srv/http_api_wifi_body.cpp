// The connect body of "/api/wifi": its rules and texts, apart from the family so that it can be
// fuzzed on its own. Error texts that repeat the client's words carry them JSON-escaped.
#include <cjson/cJSON.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "toolbox/json_document.h"
#include "web_srv/http_api_wifi.h"

namespace {

// The security names a client may ask for, by WifiSecurityMode ("Unsupported" is not one).
constexpr const char* kJoinableSecurity[WifiSecurityModeUnsupported] = {"Open", "WPA", "WPA2", "WEP",
                                                                         "WPA/WPA2", "WPA3", "WPA2/WPA3"};

void append_escaped(DexiString* out, const char* text) {
    for (const char* p = text; *p != '\0'; p++) {
        // Unsigned, because where char is signed the bytes of UTF-8 text from 0x80 up would be
        // negative and count as control bytes below.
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
    // The format must hold one "%s", since the copy below runs up to the mark. It is not a printf
    // format: other percent signs would be copied as they are.
    const char* mark = std::strstr(format, "%s");
    dexi_string_reset(error);
    for (const char* p = format; p != mark; p++) dexi_string_push_back(error, *p);
    append_escaped(error, words);
    dexi_string_cat_str(error, mark + 2);
    // Returns false so that a check can report its error and give up in one statement.
    return false;
}

// Null both for an absent key and for a value that is not a string, so a number as "ssid" is
// reported as missing. The text belongs to the cJSON tree and ends with it.
const char* string_member(const cJSON* object, const char* key) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    return cJSON_IsString(item) ? item->valuestring : nullptr;
}

// The position in the table is the mode's value: "WPA2" is found at 2. The comparison is exact, so
// "wpa2" is refused.
bool parse_security(const char* name, WifiSecurityMode* mode) {
    for (uint8_t i = 0; i < WifiSecurityModeUnsupported; i++) {
        if (std::strcmp(name, kJoinableSecurity[i]) == 0) {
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
        // Three digits still allow up to 999. Bytes before a bad part are already written by then,
        // which does no harm because the caller drops the whole config on failure.
        if (parts[i] > 255) return false;
        address->bytes[i] = static_cast<uint8_t>(parts[i]);
    }
    return true;
}

bool parse_static(const cJSON* config, WifiIpConfig* ip_config, DexiString* error) {
    const char* keys[] = {"ip_type", "address", "mask", "gateway"};
    for (const char* key : keys) {
        // After this loop the texts read below cannot be null.
        if (string_member(config, key) == nullptr) return fail(error, "Key %s is missing", key);
    }
    WifiIpv4* targets[] = {&ip_config->ip4.address, &ip_config->ip4.mask, &ip_config->ip4.gateway};
    for (int i = 0; i < 3; i++) {
        // The targets follow the order of keys after "ip_type", hence the + 1. Reordering one list
        // means reordering the other.
        const char* text = string_member(config, keys[i + 1]);
        // Tested before parsing so that an IPv6 address such as "fe80::1" gets an error of its
        // own.
        if (std::strchr(text, ':') != nullptr) return fail(error, "Address %s is not IPv4", text);
        if (!parse_ipv4(text, targets[i])) return fail(error, "Unable to parse %s as a valid ip", text);
    }
    return true;
}

// Checks in a fixed order and reports only the first broken rule. The credentials must come in
// zeroed, as the copies at the end rely on it.
bool parse_body(const cJSON* root, WifiCredentials* credentials, WifiIpConfig* ip_config, DexiString* error) {
    // The password is required for an open network too, though it may be empty.
    for (const char* key : {"ssid", "password", "security"}) {
        if (string_member(root, key) == nullptr) return fail(error, "Key %s is missing", key);
    }
    const char* ssid = string_member(root, "ssid");
    const char* password = string_member(root, "password");
    const char* security = string_member(root, "security");
    if (!parse_security(security, &credentials->security_mode)) {
        return fail(error, "%s is not valid security mode", security);
    }
    // strlen counts bytes, not characters: 11 characters of 3 bytes each make 33 and are refused.
    if (std::strlen(ssid) > kWifiSsidLengthMax) return fail(error, "SSID %s is longer than 32 bytes", ssid);
    if (std::strlen(password) > kWifiPassphraseLengthMax) {
        // The empty words fill the "%s" that fail needs, so the password is not repeated in the
        // error.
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
    // The length was checked above. The last byte is not written and stays NUL from the caller's
    // zeroed struct.
    std::strncpy(credentials->ssid, ssid, kWifiSsidSize - 1);
    std::strncpy(credentials->passphrase, password, kWifiPassphraseSize - 1);
    return true;
}

}  // namespace

bool api_wifi_parse_connect(const char* body, size_t size, WifiCredentials* credentials, WifiIpConfig* ip_config,
                            DexiString* error) {
    JsonDocumentError json_error = JsonDocumentErrorNone;
    cJSON* root = json_document_parse(body, size, &json_error);
    // Parsed into locals first, so a body that fails halfway leaves the caller's structs as they
    // were.
    WifiCredentials parsed_credentials{};
    WifiIpConfig parsed_config{};
    bool ok;
    // A body that is not JSON gives a null root, which fails this test just as an array or a bare
    // number does.
    if (!cJSON_IsObject(root)) {
        dexi_string_set_str(error, "Bad Request");
        ok = false;
    } else {
        ok = parse_body(root, &parsed_credentials, &parsed_config, error);
    }
    // Everything kept has been copied out by now, the error text included. A null root is
    // accepted.
    cJSON_Delete(root);
    if (ok) {
        *credentials = parsed_credentials;
        *ip_config = parsed_config;
    }
    std::memset(&parsed_credentials, 0, sizeof parsed_credentials);
    return ok;
}

