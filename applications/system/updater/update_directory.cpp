// Reading the directory document: the first channel with the wanted id, and in it every version
// with a qualifying file, the last of which is the offer. A file without a well-formed SHA-256 does
// not qualify: the digest is what binds the offer to the bundle that is downloaded.
#include "updater/update_directory.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstring>

namespace {

// Turns the directory's JSON into one offer by narrowing from channel to version to file, stepping
// over entries of the wrong type instead of failing the whole document. This helper gives null for
// a missing or non-string member, so the other functions need only a null test. Its strings belong
// to the parsed tree and live until the tree is deleted at the end of the parse.
const char* string_item(const cJSON* object, const char* key) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    return cJSON_IsString(item) ? item->valuestring : nullptr;
}

// Accepts null, so a missing member can be passed straight in. Upper-case digits are refused, as
// the offer promises lower case.
bool is_digest(const char* text) {
    if (text == nullptr || strlen(text) != 64) return false;
    for (const char* p = text; *p != '\0'; p++) {
        if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f'))) return false;
    }
    return true;
}

// If an id occurs twice the later entry is ignored, even when the first one has no usable version.
const cJSON* find_channel(const cJSON* root, const char* channel) {
    const cJSON* channels = cJSON_GetObjectItemCaseSensitive(root, "channels");
    if (!cJSON_IsArray(channels)) return nullptr;
    const cJSON* entry = nullptr;
    cJSON_ArrayForEach(entry, channels) {
        const char* id = cJSON_IsObject(entry) ? string_item(entry, "id") : nullptr;
        if (id != nullptr && strcmp(id, channel) == 0) return entry;
    }
    return nullptr;
}

const cJSON* find_file(const cJSON* files, const char* target) {
    const cJSON* file = nullptr;
    cJSON_ArrayForEach(file, files) {
        if (!cJSON_IsObject(file)) continue;
        const char* file_target = string_item(file, "target");
        const char* type = string_item(file, "type");
        // All conditions must hold for the same entry; one that fails any of them is passed over
        // and the search goes on to the next.
        if (file_target != nullptr && strcmp(file_target, target) == 0 && string_item(file, "url") != nullptr &&
            type != nullptr && strcmp(type, "update_tgz") == 0 && is_digest(string_item(file, "sha256"))) {
            return file;
        }
    }
    return nullptr;
}

}  // namespace

bool update_directory_parse(const char* text, size_t size, const char* channel, uint8_t target, UpdateOffer* out) {
    if (text == nullptr || channel == nullptr) return false;
    cJSON* root = cJSON_ParseWithLength(text, size);
    if (root == nullptr) return false;
    bool found = false;
    const cJSON* entry = cJSON_IsObject(root) ? find_channel(root, channel) : nullptr;
    const cJSON* versions = entry != nullptr ? cJSON_GetObjectItemCaseSensitive(entry, "versions") : nullptr;
    if (cJSON_IsArray(versions)) {
        // Room for "f", up to three digits and the terminator: 7 gives "f7", 255 gives "f255".
        char target_text[8];
        snprintf(target_text, sizeof target_text, "f%u", unsigned(target));
        const cJSON* version = nullptr;
        // Runs to the end without a break, so each qualifying version replaces the one before.
        // With 1.0, 1.1 and 1.2, where 1.2 has no file for this target, the offer is 1.1.
        cJSON_ArrayForEach(version, versions) {
            if (!cJSON_IsObject(version)) continue;
            const char* name = string_item(version, "version");
            const char* changelog = string_item(version, "changelog");
            const cJSON* files = cJSON_GetObjectItemCaseSensitive(version, "files");
            if (name == nullptr || changelog == nullptr || !cJSON_IsArray(files)) continue;
            const cJSON* file = find_file(files, target_text);
            if (file == nullptr) continue;
            *out = UpdateOffer{channel, name, string_item(file, "url"), string_item(file, "sha256"), changelog};
            found = true;
        }
    }
    // The offer holds std::string copies, so it outlives the tree. Without a match `out` keeps
    // what the caller had in it.
    cJSON_Delete(root);
    return found;
}
