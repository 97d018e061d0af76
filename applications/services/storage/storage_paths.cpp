// Path resolution in the storage thread: the per-application aliases, the tidy form every path is
// kept in (single separators, no trailing "/"), and the choice of storage. A path that could step
// outside its volume (a "." or ".." component, a backslash, an embedded NUL) is refused here,
// before any backend sees it.
#include <strings.h>

#include <cstring>

#include "dexi/core/check.h"
#include "storage/storage_i.h"

namespace {

constexpr const char kDataAlias[] = STORAGE_APP_DATA_PATH_PREFIX;
constexpr const char kAssetsAlias[] = STORAGE_APP_ASSETS_PATH_PREFIX;

// The alias only as a whole first component: "/data_settings" is not "/data".
const char* alias_tail(const char* path, const char* alias) {
    const size_t length = strlen(alias);
    if (strncmp(path, alias, length) != 0) return nullptr;
    if (path[length] != '\0' && path[length] != '/') return nullptr;
    return path + length;
}

const char* appid_of(DexiThreadId thread_id) {
    const char* appid = thread_id != nullptr ? dexi_thread_get_appid(thread_id) : nullptr;
    return appid != nullptr ? appid : "unknown";
}

void ensure_app_data_folder(Storage* app, const char* app_folder) {
    StorageData* storage = nullptr;
    if (storage_get_data(app, ST_EXT, &storage) != FSE_OK || storage->read_only) return;
    DexiString* drive_path = dexi_string_alloc();
    DexiString* path = dexi_string_alloc_set_str(app_folder);
    storage_path_to_drive(storage, path, drive_path);
    if (storage->fs_api->common.stat(storage, dexi_string_get_cstr(drive_path), nullptr) != FSE_OK) {
        DexiString* parent = dexi_string_alloc_set_str(STORAGE_APPS_DATA_FOLDER);
        DexiString* parent_drive = dexi_string_alloc();
        storage_path_to_drive(storage, parent, parent_drive);
        // Either may exist already; what matters is whether the open that follows succeeds.
        storage->fs_api->common.mkdir(storage, dexi_string_get_cstr(parent_drive));
        storage->fs_api->common.mkdir(storage, dexi_string_get_cstr(drive_path));
        storage_data_timestamp(storage);
        dexi_string_free(parent_drive);
        dexi_string_free(parent);
    }
    dexi_string_free(path);
    dexi_string_free(drive_path);
}

// Rebuilds `path` with single separators and no trailing "/"; false for a component that is "."
// or ".." or holds a backslash.
bool tidy(const char* path, DexiString* out) {
    dexi_string_reset(out);
    if (path[0] != '/') return false;
    const char* cursor = path;
    while (*cursor != '\0') {
        while (*cursor == '/') ++cursor;
        const char* end = cursor;
        while (*end != '\0' && *end != '/') ++end;
        const size_t length = static_cast<size_t>(end - cursor);
        if (length == 0) break;
        if ((length == 1 && cursor[0] == '.') || (length == 2 && cursor[0] == '.' && cursor[1] == '.')) {
            return false;
        }
        if (memchr(cursor, '\\', length) != nullptr) return false;
        dexi_string_push_back(out, '/');
        for (const char* c = cursor; c < end; ++c) dexi_string_push_back(out, *c);
        cursor = end;
    }
    if (dexi_string_empty(out)) dexi_string_push_back(out, '/');
    return true;
}

}  // namespace

FS_Error storage_path_prepare(Storage* app, const char* path, DexiThreadId thread_id, bool create_folder,
                              DexiString* out) {
    dexi_check(path != nullptr);
    DexiString* expanded = dexi_string_alloc();
    if (const char* data_tail = alias_tail(path, kDataAlias)) {
        dexi_string_printf(expanded, "%s/%s", STORAGE_APPS_DATA_FOLDER, appid_of(thread_id));
        if (create_folder) ensure_app_data_folder(app, dexi_string_get_cstr(expanded));
        dexi_string_cat_str(expanded, data_tail);
    } else if (const char* assets_tail = alias_tail(path, kAssetsAlias)) {
        dexi_string_printf(expanded, "%s/%s%s", STORAGE_APPS_ASSETS_FOLDER, appid_of(thread_id), assets_tail);
    } else {
        dexi_string_set_str(expanded, path);
    }
    const bool tidied = tidy(dexi_string_get_cstr(expanded), out);
    dexi_string_free(expanded);
    return tidied ? FSE_OK : FSE_INVALID_NAME;
}

StorageType storage_get_type_by_path(const DexiString* path) {
    const char* text = dexi_string_get_cstr(path);
    if (strlen(text) < 4 || (text[4] != '\0' && text[4] != '/')) return ST_MAX;
    if (memcmp(text, STORAGE_EXT_PATH_PREFIX, 4) == 0) return ST_EXT;
    if (memcmp(text, STORAGE_BKP_PATH_PREFIX, 4) == 0) return ST_BKP;
    return ST_MAX;
}

FS_Error storage_get_data(Storage* app, StorageType type, StorageData** storage) {
    if (type >= ST_MAX) return FSE_INVALID_NAME;
    *storage = &app->storage[type];
    return (*storage)->status == StorageStatusOK ? FSE_OK : FSE_NOT_READY;
}

void storage_path_to_drive(const StorageData* storage, const DexiString* path, DexiString* out) {
    dexi_check(dexi_string_size(path) >= 4);
    dexi_string_printf(out, "%c:", storage->data.prefix[0]);
    const char* rest = dexi_string_get_cstr(path) + 4;
    dexi_string_cat_str(out, rest[0] == '\0' ? "/" : rest);
}

bool storage_path_is_within(const char* path, const char* directory) {
    const size_t length = strlen(directory);
    if (strncasecmp(path, directory, length) != 0) return false;
    return path[length] == '\0' || path[length] == '/' || (length > 0 && directory[length - 1] == '/');
}
