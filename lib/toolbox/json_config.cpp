// JSON key-value files. The file is read whole at open and closed again; the tree lives in memory
// until free, which rewrites the file atomically when something changed.
#include "toolbox/json_config.h"

#include <cstdlib>
#include <cstring>

#include "dexi/core/check.h"
#include "dexi/core/log.h"
#include "dexi/core/record.h"
#include "seal/seal.h"
#include "storage/storage.h"
#include "toolbox/file_replace.h"
#include "toolbox/json_document.h"

namespace {

constexpr char kTag[] = "JsonConfig";

// The write functions all store through here. The checks come first because `root` is null until
// an open has succeeded, and a write on such a `cfg` has to stop rather than lose the value.
void replace_member(JsonConfig* cfg, const char* key, cJSON* item) {
    dexi_check(cfg);
    dexi_check(cfg->root);
    dexi_check(key);
    // The write functions pass the result of cJSON's create calls straight in, and those return
    // null when the heap is exhausted; this check catches that.
    dexi_check(item);
    if (cJSON_HasObjectItem(cfg->root, key)) {
        cJSON_ReplaceItemInObjectCaseSensitive(cfg->root, key, item);
    } else {
        cJSON_AddItemToObject(cfg->root, key, item);
    }
    // Set without comparing old and new values, so storing the value a key already has still makes
    // json_config_free rewrite the file.
    cfg->write_pending = true;
}

// The lookup is case-sensitive and gives null for an absent key, which the take functions treat
// like a wrong type. The item belongs to the tree, so it must not be kept across a write to the
// same key.
const cJSON* member(const JsonConfig* cfg, const char* key) {
    dexi_check(cfg);
    dexi_check(cfg->root);
    dexi_check(key);
    return cJSON_GetObjectItemCaseSensitive(cfg->root, key);
}

// Reads the whole file into a terminated text. Null when it cannot be read in full.
char* read_whole_file(File* file, const char* path, size_t* size) {
    const uint64_t file_size = storage_file_size(file);
    // Compared in 64 bits, before the size is narrowed to size_t and used for the allocation. A
    // file of exactly 65536 bytes still passes; 65537 is refused.
    if (file_size > kJsonConfigFileSizeMax) {
        DEXI_LOG_W(kTag, "File too large: \"%s\"", path);
        return nullptr;
    }
    *size = static_cast<size_t>(file_size);
    char* text = static_cast<char*>(malloc(*size + 1));
    // A short read counts as a failure, since half a document would fail to parse and the file
    // would then be replaced by an empty object. With null, json_config_open reports Error and the
    // file stays as it is.
    if (storage_file_read(file, text, *size) != *size) {
        DEXI_LOG_W(kTag, "Failed to read: \"%s\"", path);
        free(text);
        return nullptr;
    }
    return text;
}

// The file's full path ("/data" expanded), which names it in the list of protected files and in
// its seal.
DexiString* full_path(Storage* storage, const char* path) {
    // The caller frees the result. Reading and writing must derive the label the same way, because
    // the label used to seal the text is also the one given to open it.
    DexiString* full = dexi_string_alloc_set_str(path);
    storage_common_resolve_path_and_ensure_app_directory(storage, full);
    return full;
}

// Replaces a sealed file's bytes with its text; false, leaving them, when they do not open on this
// board. The text goes to a buffer of its own: the cipher does not work on overlapping buffers.
bool open_sealed(char** text, size_t* size, const char* label) {
    // Plain text is shorter than its sealed form by kSealOverhead, so a buffer of the sealed size
    // is large enough. On success the caller's pointer and size switch to the new buffer and the
    // old one is freed; on failure both are untouched and the caller still owns the sealed bytes.
    auto* plain = static_cast<char*>(malloc(*size + 1));
    size_t plain_size = 0;
    if (!seal_open(label, reinterpret_cast<const uint8_t*>(*text), *size, reinterpret_cast<uint8_t*>(plain),
                   &plain_size)) {
        free(plain);
        return false;
    }
    free(*text);
    *text = plain;
    *size = plain_size;
    return true;
}

// Writes the text, sealed when the file is protected.
bool write_text(Storage* storage, const JsonConfig* cfg, const char* text) {
    const char* path = dexi_string_get_cstr(cfg->file_path);
    const size_t size = strlen(text);
    if (!cfg->sealed) return file_replace_contents(storage, path, text, size) == FileReplaceResultOk;
    DexiString* label = full_path(storage, path);
    auto* sealed = static_cast<uint8_t*>(malloc(size + kSealOverhead));
    // The file is replaced only after sealing has succeeded, so a failure there leaves the
    // previous file in place.
    bool ok = seal_data(dexi_string_get_cstr(label), reinterpret_cast<const uint8_t*>(text), size, sealed) &&
              file_replace_contents(storage, path, sealed, size + kSealOverhead) == FileReplaceResultOk;
    free(sealed);
    dexi_string_free(label);
    return ok;
}

// Marks the change at once, so json_config_free writes at least an empty object even if no key is
// ever stored, overwriting whatever unusable content was there.
JsonConfigStatus start_empty(JsonConfig* cfg) {
    cfg->root = cJSON_CreateObject();
    cfg->write_pending = true;
    return JsonConfigStatusMissing;
}

// The value of each reader's JSON type; false for an item of another type (or none).
// A number beyond 32 bits is no int, as for a setting: clamping would read a different value.
bool take_int(const cJSON* item, int32_t* val) { return json_document_number_to_int32(item, val); }

// Like the other take functions, leaves `val` alone on a mismatch, so a read without a default
// keeps what the caller had in it.
bool take_number(const cJSON* item, float* val) {
    if (!cJSON_IsNumber(item)) return false;
    *val = static_cast<float>(item->valuedouble);
    return true;
}

bool take_str(const cJSON* item, DexiString* val) {
    if (!cJSON_IsString(item)) return false;
    dexi_string_set_str(val, item->valuestring);
    return true;
}

// Every reader: Ok when the key holds a value of its type; otherwise Missing, after the default
// (when there is one) went into the file's object, from where it is read like a stored value.
template <typename Value, typename WriteDefault>
JsonConfigStatus read_member(JsonConfig* cfg, const char* key, Value* val,
                             bool (*take)(const cJSON*, Value*), bool has_default,
                             WriteDefault write_default) {
    dexi_check(val);
    if (take(member(cfg, key), val)) return JsonConfigStatusOk;
    // A value of the wrong type is replaced too: if "count" holds the text "5" and an int is read
    // with default 7, the member becomes the number 7, `val` is 7 and the result is Missing. A
    // read can therefore cause a file write at free.
    if (has_default) {
        write_default();
        dexi_check(take(member(cfg, key), val));
    }
    return JsonConfigStatusMissing;
}

template <typename Write>
JsonConfigStatus write_single(const char* path, Write write) {
    JsonConfig* cfg = json_config_alloc();
    // Only Error ends the call here: there is no object then, and writing a key would fail
    // replace_member's check. Missing goes on, with the key stored in the new empty object.
    if (json_config_open(cfg, path) == JsonConfigStatusError) {
        json_config_free(cfg);
        return JsonConfigStatusError;
    }
    write(cfg);
    return json_config_free(cfg);
}

}  // namespace

JsonConfig* json_config_alloc(void) { return static_cast<JsonConfig*>(malloc(sizeof(JsonConfig))); }

JsonConfigStatus json_config_free(JsonConfig* cfg) {
    dexi_check(cfg);
    JsonConfigStatus status = JsonConfigStatusOk;
    // After a failed open there is no tree, so nothing is written over a file that could not be
    // read.
    if (cfg->write_pending && cfg->root) {
        char* text = cJSON_Print(cfg->root);
        dexi_check(text);
        Storage* storage = static_cast<Storage*>(dexi_record_open(RECORD_STORAGE));
        const char* path = dexi_string_get_cstr(cfg->file_path);
        if (!write_text(storage, cfg, text)) {
            DEXI_LOG_E(kTag, "Failed to write: \"%s\"", path);
            status = JsonConfigStatusError;
        }
        dexi_record_close(RECORD_STORAGE);
        if (cfg->sealed) memset(text, 0, strlen(text));
        cJSON_free(text);
    }
    if (cfg->root) cJSON_Delete(cfg->root);
    if (cfg->file_path) dexi_string_free(cfg->file_path);
    // Everything is released even when the write failed, so the changes are gone and the caller
    // cannot retry with the same `cfg`.
    free(cfg);
    return status;
}

JsonConfigStatus json_config_open(JsonConfig* cfg, const char* path) {
    dexi_check(cfg);
    dexi_check(path);
    // The path doubles as the mark of an opened `cfg`. It is set before anything can fail, so
    // after an Error the caller needs a fresh `cfg` to try again.
    dexi_check(!cfg->file_path);
    cfg->file_path = dexi_string_alloc_set_str(path);

    Storage* storage = static_cast<Storage*>(dexi_record_open(RECORD_STORAGE));
    DexiString* label = full_path(storage, path);
    // Decided by the path, not the content: a protected file that is still plain is read as it is
    // and becomes sealed at its next rewrite.
    cfg->sealed = seal_path_is_protected(dexi_string_get_cstr(label));
    File* file = storage_file_alloc(storage);
    // Stands for a failed open, an oversized file and a short read; the other branches overwrite
    // it.
    JsonConfigStatus status = JsonConfigStatusError;
    // This mode creates an absent file, which then shows up below with size 0 and starts empty.
    if (!storage_file_open(file, path, FSAM_READ_WRITE, FSOM_OPEN_ALWAYS)) {
        DEXI_LOG_W(kTag, "Failed to open: \"%s\" (%s)", path, storage_file_get_error_desc(file));
    } else if (storage_file_size(file) == 0) {
        status = start_empty(cfg);
    } else {
        size_t size = 0;
        char* text = read_whole_file(file, path, &size);
        if (text && seal_is_sealed(reinterpret_cast<const uint8_t*>(text), size) &&
            !open_sealed(&text, &size, dexi_string_get_cstr(label))) {
            // Another board's file, or a damaged one: nothing in it can be used here.
            DEXI_LOG_W(kTag, "Sealed file does not open on this board, starting empty: \"%s\"", path);
            free(text);
            text = nullptr;
            status = start_empty(cfg);
        }
        if (text) {
            JsonDocumentError error = JsonDocumentErrorNone;
            cfg->root = json_document_parse_object(text, size, &error);
            if (cfg->sealed) memset(text, 0, size);
            free(text);
            if (cfg->root) {
                // Does not mark a change: {"a":1,"a":2} reads as 1, but the file keeps both
                // members until something else causes a rewrite.
                json_document_drop_duplicate_keys(cfg->root);
                status = JsonConfigStatusOk;
            } else {
                DEXI_LOG_W(kTag, "Not a usable JSON object (%s), starting empty: \"%s\"",
                           json_document_error_text(error), path);
                status = start_empty(cfg);
            }
        }
    }
    storage_file_free(file);
    dexi_string_free(label);
    dexi_record_close(RECORD_STORAGE);
    return status;
}

JsonConfigStatus json_config_read_int(JsonConfig* cfg, const char* key, int32_t* val,
                                      const int32_t* val_default) {
    // A stored 2.9 reads as 2, while 3000000000 does not fit and is handled like a wrong type. The
    // lambda dereferences `val_default` only when it is not null.
    return read_member(cfg, key, val, take_int, val_default != nullptr,
                       [&] { json_config_write_int(cfg, key, *val_default); });
}

JsonConfigStatus json_config_read_number(JsonConfig* cfg, const char* key, float* val,
                                         const float* val_default) {
    return read_member(cfg, key, val, take_number, val_default != nullptr,
                       [&] { json_config_write_number(cfg, key, *val_default); });
}

JsonConfigStatus json_config_read_str(JsonConfig* cfg, const char* key, DexiString* val,
                                      const char* val_default) {
    return read_member(cfg, key, val, take_str, val_default != nullptr,
                       [&] { json_config_write_str(cfg, key, val_default); });
}

JsonConfigStatus json_config_write_int(JsonConfig* cfg, const char* key, int32_t val) {
    replace_member(cfg, key, cJSON_CreateNumber(val));
    return JsonConfigStatusOk;
}

JsonConfigStatus json_config_write_number(JsonConfig* cfg, const char* key, float val) {
    // Widening to double is exact, so take_number's narrowing gives back the same float from the
    // tree.
    replace_member(cfg, key, cJSON_CreateNumber(val));
    return JsonConfigStatusOk;
}

// A bool is neither number nor string, so the three readers report such a key as Missing and,
// given a default, replace it.
JsonConfigStatus json_config_write_bool(JsonConfig* cfg, const char* key, bool val) {
    replace_member(cfg, key, cJSON_CreateBool(val));
    return JsonConfigStatusOk;
}

JsonConfigStatus json_config_write_str(JsonConfig* cfg, const char* key, const char* val) {
    dexi_check(val);
    replace_member(cfg, key, cJSON_CreateString(val));
    return JsonConfigStatusOk;
}

JsonConfigStatus json_config_read_single_number(const char* path, const char* key, float* val,
                                                const float* val_default) {
    dexi_check(val);
    JsonConfig* cfg = json_config_alloc();
    JsonConfigStatus status = json_config_open(cfg, path);
    if (status == JsonConfigStatusError) {
        // Only `val` receives the default here; in the other branch it is also stored in the file.
        if (val_default) *val = *val_default;
    } else {
        status = json_config_read_number(cfg, key, val, val_default);
    }
    // The result is dropped, so the returned status tells about the open and the read, not about
    // saving a default.
    json_config_free(cfg);
    return status;
}


JsonConfigStatus json_config_write_single_int(const char* path, const char* key, int32_t val) {
    return write_single(path, [&](JsonConfig* cfg) { json_config_write_int(cfg, key, val); });
}

JsonConfigStatus json_config_write_single_number(const char* path, const char* key, float val) {
    return write_single(path, [&](JsonConfig* cfg) { json_config_write_number(cfg, key, val); });
}

JsonConfigStatus json_config_write_single_str(const char* path, const char* key, const char* val) {
    // The lambda runs before write_single returns, so capturing the arguments by reference holds.
    return write_single(path, [&](JsonConfig* cfg) { json_config_write_str(cfg, key, val); });
}
