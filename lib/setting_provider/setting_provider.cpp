// The setting provider: file input and output, the JSON tree's life and the migration steps. The
// tree exists only during one operation; a call made while it exists comes from a migration
// callback, works on that tree and does no file input or output. A file of the protected list
// (lib/seal) is written sealed and read in either form; a plain one is sealed by the load that
// reads it.
#include "setting_provider/setting_provider.h"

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

// Loads, saves and resets a settings record through a JSON tree held in the provider. A load reads
// the file into the tree, migrates it, fills the record from it and writes the file back if
// anything changed; a save or reset starts from a fresh tree instead. A non-null `json_root` marks
// an operation in progress: calls made by a migration callback see it, work on that same tree and
// leave the file to the outer load. Each outer operation has to discard the tree before it
// returns, or the next one would take itself for a nested call.
constexpr char kTag[] = "SettingProvider";
constexpr char kVersionKey[] = "version";
constexpr char kValuesKey[] = "values";

const char* path_of(const SettingProvider* provider) {
    return dexi_string_get_cstr(provider->file_path);
}

// The version and values pointers point into the root's tree, so deleting the root frees them too.
// All three are cleared together, since a stale root would pass for an operation in progress.
void discard_tree(SettingProvider* provider) {
    if (provider->json_root) cJSON_Delete(provider->json_root);
    provider->json_root = nullptr;
    provider->json_version = nullptr;
    provider->json_values = nullptr;
}

// Builds {"version": current, "values": {}} in place of whatever tree there was. Pointers into the
// old tree are dead afterwards.
void fresh_tree(SettingProvider* provider) {
    discard_tree(provider);
    provider->json_root = cJSON_CreateObject();
    provider->json_version =
        cJSON_AddNumberToObject(provider->json_root, kVersionKey, provider->settings_version);
    provider->json_values = cJSON_AddObjectToObject(provider->json_root, kValuesKey);
    // Also covers a failed root: cJSON adds nothing to a null object and returns null.
    dexi_check(provider->json_version && provider->json_values);
}

void reset_tree(SettingProvider* provider) {
    DEXI_LOG_T(kTag, "Resetting settings JSON structure...");
    fresh_tree(provider);
}

bool is_protected(const SettingProvider* provider) { return seal_path_is_protected(path_of(provider)); }

// Replaces sealed bytes by their text in a buffer of its own; null (the bytes freed) when they do
// not open on this board or under this name.
char* open_sealed(const SettingProvider* provider, char* sealed, size_t* size) {
    // One byte more than the sealed size: `read_file` writes the terminator after the text.
    auto* plain = static_cast<char*>(malloc(*size + 1));
    size_t plain_size = 0;
    const bool opened = seal_open(path_of(provider), reinterpret_cast<const uint8_t*>(sealed), *size,
                                  reinterpret_cast<uint8_t*>(plain), &plain_size);
    // The sealed buffer is used up on both paths, so the caller must keep only the returned
    // pointer.
    free(sealed);
    if (!opened) {
        DEXI_LOG_W(kTag, "Sealed file does not open on this board: \"%s\".", path_of(provider));
        free(plain);
        return nullptr;
    }
    *size = plain_size;
    return plain;
}

// The whole file as a terminated text, or null (with the reason logged). `was_plain` tells of a
// protected file found unsealed.
char* read_file(SettingProvider* provider, size_t* size, bool* was_plain) {
    const char* path = path_of(provider);
    File* file = storage_file_alloc(provider->storage);
    char* text = nullptr;
    if (!storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        DEXI_LOG_W(kTag, "Failed to open file for read: \"%s\".", path);
    } else {
        const uint64_t file_size = storage_file_size(file);
        // An empty file gives null like a missing one, so the load goes on with defaults.
        if (file_size == 0) {
            DEXI_LOG_W(kTag, "File is empty: \"%s\".", path);
        } else if (file_size > kSettingProviderFileSizeMax) {
            // The limit itself is still accepted: 65536 bytes are read, 65537 are not. For a
            // sealed file the sealed size counts.
            DEXI_LOG_W(kTag, "Failed to read file: \"%s\".", path);
        } else {
            *size = static_cast<size_t>(file_size);
            text = static_cast<char*>(malloc(*size + 1));
            // A short read counts as a failure; half a document is never handed to the parser.
            if (storage_file_read(file, text, *size) != *size) {
                DEXI_LOG_W(kTag, "Failed to read file: \"%s\".", path);
                free(text);
                text = nullptr;
            } else if (is_protected(provider) && seal_is_sealed(reinterpret_cast<uint8_t*>(text), *size)) {
                // Also lowers `*size` to the length of the plain text, so the terminator below
                // lands at its end and not at the end of the sealed bytes.
                text = open_sealed(provider, text, size);
            } else if (is_protected(provider)) {
                *was_plain = true;
            }
        }
    }
    storage_file_free(file);
    if (text) text[*size] = '\0';
    return text;
}

// Reads and checks the file's tree. False (and no tree) when it is missing or malformed.
bool read_tree(SettingProvider* provider, bool* was_plain) {
    size_t size = 0;
    char* text = read_file(provider, &size, was_plain);
    if (!text) return false;
    // A document that does not fit the limits (too large for the heap, nested too deep) is as
    // unusable as broken text: the defaults replace it.
    JsonDocumentError error = JsonDocumentErrorNone;
    cJSON* root = json_document_parse(text, size, &error);
    if (is_protected(provider)) memset(text, 0, size);
    free(text);
    if (!root) {
        DEXI_LOG_W(kTag, "Failed to parse file: \"%s\" (%s).", path_of(provider),
                   json_document_error_text(error));
    }

    // A failed parse needs no early return: cJSON's lookups give null for a null root, the object
    // test below fails, and deleting null does nothing.
    cJSON* version = cJSON_GetObjectItemCaseSensitive(root, kVersionKey);
    cJSON* values = cJSON_GetObjectItemCaseSensitive(root, kValuesKey);
    bool ok = false;
    if (!cJSON_IsObject(root)) {
        DEXI_LOG_W(kTag, "Missing or invalid JSON root object.");
    } else if (!cJSON_IsNumber(version)) {
        DEXI_LOG_W(kTag, "Missing or invalid \"version\" field.");
    } else if (!cJSON_IsObject(values)) {
        DEXI_LOG_W(kTag, "Missing or invalid \"values\" field.");
    } else {
        ok = true;
    }
    if (!ok) {
        cJSON_Delete(root);
        return false;
    }
    // Only the first of two members with one name is read; a rewrite keeps just that one.
    json_document_drop_duplicate_keys(root);
    // Both members were looked up before the duplicates went. The lookup takes the first of equal
    // names, the one that is kept, so the pointers still hold.
    provider->json_root = root;
    provider->json_version = version;
    provider->json_values = values;
    return true;
}

// Writes the whole tree in one piece and discards it, whether or not the write succeeded.
bool write_tree(SettingProvider* provider) {
    const char* path = path_of(provider);
    char* text = cJSON_Print(provider->json_root);
    // cJSON_Print returns null when it runs out of memory; stopping here keeps the file from being
    // replaced by nothing.
    dexi_check(text);
    const size_t size = strlen(text);
    FileReplaceResult result;
    if (is_protected(provider)) {
        auto* sealed = static_cast<uint8_t*>(malloc(size + kSealOverhead));
        // When sealing fails the file is not touched, and the result is reported as a write error.
        // The path serves as the label, so a sealed file opens only under the resolved path it was
        // written for.
        result = seal_data(path, reinterpret_cast<const uint8_t*>(text), size, sealed)
                     ? file_replace_contents(provider->storage, path, sealed, size + kSealOverhead)
                     : FileReplaceResultWriteError;
        free(sealed);
        memset(text, 0, size);
    } else {
        result = file_replace_contents(provider->storage, path, text, size);
    }
    cJSON_free(text);
    // The tree goes before the result is looked at, so a failed write also leaves the provider
    // ready for its next operation.
    discard_tree(provider);
    if (result == FileReplaceResultOpenError) {
        DEXI_LOG_E(kTag, "Failed to open file for write: \"%s\".", path);
    } else if (result != FileReplaceResultOk) {
        DEXI_LOG_E(kTag, "Failed to write file: \"%s\".", path);
    }
    return result == FileReplaceResultOk;
}

// Finds the step that leads to `target`. The table needs no order; if two steps share a target,
// the first is used.
const SettingProviderMigration* find_migration(const SettingProvider* provider, int target) {
    for (size_t i = 0; i < provider->migrations_count; ++i) {
        if (provider->migrations[i].target_version == target) return &provider->migrations[i];
    }
    return nullptr;
}

MigrationResult migrate(SettingProvider* provider) {
    const int current = provider->settings_version;
    // The integer part of the stored number: a version of 1.5 in the file counts as 1.
    const int stored = provider->json_version->valueint;
    if (stored == current) {
        DEXI_LOG_T(kTag, "Version is up to date: v.%d...", current);
        return MigrationResultSkipped;
    }
    // There are no steps backwards. The caller answers this failure by replacing the tree with an
    // empty one at the current version.
    if (stored > current) {
        DEXI_LOG_W(kTag, "Stored version: v%d is newer than supported: v.%d.", stored, current);
        return MigrationResultFailure;
    }
    // One version at a time: stored 1 and current 3 run the step with target 2, then the one with
    // target 3. A gap in the table fails the whole migration, even after earlier steps have run.
    for (int from = stored; from < current; ++from) {
        const SettingProviderMigration* migration = find_migration(provider, from + 1);
        if (!migration) {
            DEXI_LOG_W(kTag, "Missing migration from: v.%d to: v.%d.", from, from + 1);
            return MigrationResultFailure;
        }
        DEXI_LOG_D(kTag, "Migrating from: v.%d to: v.%d...", from, from + 1);
        dexi_check(migration->migrate_callback);
        // The callback may replace the whole tree by a nested save or reset. The root is checked
        // afterwards because the next step and the version update below both need a tree.
        if (!migration->migrate_callback(provider) || !provider->json_root) {
            DEXI_LOG_W(kTag, "Migration from: v.%d to: v.%d failed.", from, from + 1);
            return MigrationResultFailure;
        }
    }
    // Read from the provider again and not kept from before the loop, since a callback may have
    // put a new version node in place.
    cJSON_SetNumberValue(provider->json_version, current);
    return MigrationResultOk;
}

}  // namespace

SettingProvider* setting_provider_alloc(const char* file_path, int settings_version,
                                        const SettingProviderMigration* migrations,
                                        size_t migrations_count) {
    dexi_check(file_path);
    dexi_check(settings_version >= 1);
    // A null table is allowed only with a count of 0.
    dexi_check(migrations || migrations_count == 0);
    SettingProvider* provider = static_cast<SettingProvider*>(malloc(sizeof(SettingProvider)));
    provider->storage = static_cast<Storage*>(dexi_record_open(RECORD_STORAGE));
    provider->file_path = dexi_string_alloc_set_str(file_path);
    // Resolves the string in place, so `path_of` gives the full path, the form the protected list
    // is matched against.
    storage_common_resolve_path_and_ensure_app_directory(provider->storage, provider->file_path);
    // The table is referenced, not copied: it has to outlive the provider.
    provider->migrations = migrations;
    provider->migrations_count = migrations_count;
    provider->settings_version = settings_version;
    return provider;
}

void setting_provider_free(SettingProvider* provider) {
    dexi_check(provider);
    discard_tree(provider);
    dexi_string_free(provider->file_path);
    dexi_record_close(RECORD_STORAGE);
    free(provider);
}

bool setting_provider_load(SettingProvider* provider, const SettingProviderSetting* root_setting,
                           void* value) {
    dexi_check(provider);
    dexi_check(value);
    DEXI_LOG_T(kTag, "Loading, file: \"%s\"...", path_of(provider));
    // Taken before anything builds a tree; later the root is set in both cases and could not tell
    // them apart.
    const bool nested = provider->json_root != nullptr;
    bool write = false;
    if (!nested) {
        bool was_plain = false;
        if (!read_tree(provider, &was_plain)) {
            // The fresh tree already carries the current version, so `migrate` below skips it and
            // the record is filled from an empty "values".
            reset_tree(provider);
            write = true;
        }
        // The contents may be unchanged, but the file must be rewritten to become sealed.
        if (was_plain) write = true;
        switch (migrate(provider)) {
        case MigrationResultSkipped:
            break;
        case MigrationResultOk:
            write = true;
            break;
        case MigrationResultFailure:
            reset_tree(provider);
            write = true;
            break;
        }
    }

    // Uses the tree as the migration left it, so `json_values` must not be read any earlier.
    const SettingLoadResult result =
        setting_provider_internal_load(provider->json_values, root_setting, value);
    if (result == SettingLoadResultFailure) {
        // Puts the defaults in both the record and the tree, so what is written matches what the
        // caller gets.
        setting_provider_internal_reset(provider->json_values, root_setting, value);
    }
    // A fallback has repaired the tree as well, and only a rewrite carries the repair to the file.
    if (result != SettingLoadResultOk) write = true;

    // The tree belongs to the outer load, which still needs it and decides about writing. A nested
    // load reports success even when it fell back to defaults.
    if (nested) return true;
    if (write) return write_tree(provider);
    discard_tree(provider);
    return true;
}

bool setting_provider_save(SettingProvider* provider, const SettingProviderSetting* root_setting,
                           const void* value) {
    dexi_check(provider);
    dexi_check(value);
    DEXI_LOG_T(kTag, "Saving, file: \"%s\"...", path_of(provider));
    const bool nested = provider->json_root != nullptr;
    // A nested save drops the old values here, so a migration has to load all it wants to keep
    // before it saves.
    fresh_tree(provider);
    const bool saved = setting_provider_internal_save(provider->json_values, root_setting, value);
    if (nested) return saved;
    if (saved) return write_tree(provider);
    // The partly filled tree is dropped unwritten, so one refused value leaves the file as it was.
    discard_tree(provider);
    return false;
}

bool setting_provider_reset(SettingProvider* provider, const SettingProviderSetting* root_setting,
                            void* value) {
    // `value` goes unchecked because null is allowed: then just the JSON gets the defaults.
    dexi_check(provider);
    DEXI_LOG_T(kTag, "Resetting, file: \"%s\"...", path_of(provider));
    const bool nested = provider->json_root != nullptr;
    fresh_tree(provider);
    setting_provider_internal_reset(provider->json_values, root_setting, value);
    if (nested) return true;
    return write_tree(provider);
}

// Needs neither a provider nor a file: the descriptors and the record are enough.
bool setting_provider_validate(const SettingProviderSetting* root_setting, const void* value) {
    return setting_provider_internal_validate(root_setting, value);
}
