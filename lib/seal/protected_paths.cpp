// The one list of files that hold secrets or trust. Two lists: the files the JSON settings layer
// seals, and the wider set that no outside file access (the HTTP storage API and the like) may
// read, write, move or remove. A new secret or trust file joins here and nowhere else.
#include <strings.h>

#include <cstring>

#include "seal/seal.h"

namespace {

// The files that hold secrets; their readers and writers go through the JSON settings layer, but
// for the custom profile's key, which the TLS layer reads and seals.
constexpr const char* kProtectedFiles[] = {
    "/ext/apps_data/web_server/access.json",
    "/ext/apps_data/wifi/settings.json",
    "/ext/apps_data/mqtt/state.json",
    "/ext/apps_assets/mqtt/device.key",  // sealed by the TLS layer at its first use
};

// Files and folders (everything below a folder) out of reach of outside file access, besides the
// sealed files: the CA bundle that decides which servers are trusted, the cloud identity of the
// custom profile, the settings and state of the services that keep secrets, and the files that
// steer the next boot into an update, and the sealed backup of the co-processor's key store.
constexpr const char* kOutOfReach[] = {
    "/ext/apps_assets/ca",
    "/ext/apps_assets/mqtt/device.crt",
    "/ext/apps_assets/mqtt/signing-ca.crt",
    "/ext/apps_assets/mqtt/device.key",
    "/ext/apps_data/web_server",
    "/ext/apps_data/wifi/settings.json",
    "/ext/apps_data/mqtt/settings.json",
    "/ext/apps_data/mqtt/state.json",
    "/ext/.sys_update.txt",
    "/ext/.update_session.json",
    "/bkp/crypto_backup.bin",
};

// Whether `path` is `entry` or lies below it (letter case ignored).
bool is_at_or_below(const char* path, const char* entry) {
    size_t length = strlen(entry);
    return strncasecmp(path, entry, length) == 0 && (path[length] == '\0' || path[length] == '/');
}

}  // namespace

bool seal_path_is_protected(const char* path) {
    for (const char* protected_file : kProtectedFiles) {
        if (strcasecmp(path, protected_file) == 0) return true;
    }
    return false;
}

bool seal_path_is_out_of_reach(const char* path) {
    if (seal_path_is_protected(path)) return true;
    for (const char* entry : kOutOfReach) {
        if (is_at_or_below(path, entry)) return true;
    }
    return false;
}

bool seal_path_holds_out_of_reach(const char* path) {
    size_t length = strlen(path);
    while (length > 0 && path[length - 1] == '/') length--;
    auto holds = [&](const char* entry) {
        return strncasecmp(entry, path, length) == 0 && entry[length] == '/';
    };
    for (const char* entry : kOutOfReach) {
        if (holds(entry)) return true;
    }
    for (const char* entry : kProtectedFiles) {
        if (holds(entry)) return true;
    }
    return seal_path_is_out_of_reach(path);
}
