// The file saver over the storage service. Runs in whichever thread writes (the fetch client's, or
// the web server's for an uploaded bundle).
#include "fetch/fetch_file_save.h"

#include <cstdlib>
#include <cstring>

#include "dexi/core/check.h"
#include "dexi/core/log.h"
#include "dexi/core/record.h"
#include "dexi/core/string.h"
#include "storage/storage.h"
#include "toolbox/path.h"

namespace {
constexpr const char* kTag = "FetchFileSave";
}

struct FetchFileSave {
    Storage* storage;
    File* file_handle;
    DexiString* file_path;
};

FetchFileSave* fetch_file_save_alloc(const char* file_path) {
    dexi_check(file_path);
    auto* saver = static_cast<FetchFileSave*>(calloc(1, sizeof(FetchFileSave)));
    saver->storage = static_cast<Storage*>(dexi_record_open(RECORD_STORAGE));
    saver->file_path = dexi_string_alloc_set_str(file_path);
    saver->file_handle = storage_file_alloc(saver->storage);
    DexiString* directory = dexi_string_alloc();
    path_extract_dirname(file_path, directory);
    const char* dir = dexi_string_get_cstr(directory);
    bool ok = false;
    // The folder itself or one below it; a path such as "/extra" is not on the partition.
    const bool on_partition = (strncmp(dir, "/ext", 4) == 0 || strncmp(dir, "/bkp", 4) == 0) &&
                              (dir[4] == '\0' || dir[4] == '/') && strstr(file_path, "..") == nullptr;
    if (!on_partition) {
        DEXI_LOG_E(kTag, "File path must be within %s or %s: %s", "/ext", "/bkp", dir);
    } else if (path_recursive_create_dir(saver->storage, dir) != FSE_OK) {
        DEXI_LOG_E(kTag, "Failed to create directory: %s", dir);
    } else if (storage_file_exists(saver->storage, file_path) &&
               storage_common_remove(saver->storage, file_path) != FSE_OK) {
        DEXI_LOG_E(kTag, "Failed to remove existing temporary file: %s", file_path);
    } else if (!storage_file_open(saver->file_handle, file_path, FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
        DEXI_LOG_E(kTag, "Failed to open file for writing: %s", file_path);
    } else {
        DEXI_LOG_D(kTag, "Created file at: %s", file_path);
        ok = true;
    }
    dexi_string_free(directory);
    if (!ok) {
        fetch_file_save_free(saver);
        return nullptr;
    }
    return saver;
}

bool fetch_file_save_write(FetchFileSave* saver, const uint8_t* data, size_t size) {
    dexi_check(saver && data && size > 0);
    if (!storage_file_is_open(saver->file_handle)) {
        DEXI_LOG_E(kTag, "File is not open for writing");
        return false;
    }
    const size_t written = storage_file_write(saver->file_handle, data, size);
    if (written != size) {
        DEXI_LOG_E(kTag, "Failed to write all data to file. Wrote %zu of %zu", written, size);
        return false;
    }
    return true;
}

void fetch_file_save_close(FetchFileSave* saver) {
    dexi_check(saver);
    if (storage_file_is_open(saver->file_handle)) storage_file_close(saver->file_handle);
}

void fetch_file_save_remove(FetchFileSave* saver) {
    dexi_check(saver);
    fetch_file_save_close(saver);
    const char* path = dexi_string_get_cstr(saver->file_path);
    if (!storage_file_exists(saver->storage, path)) return;
    if (storage_common_remove(saver->storage, path) == FSE_OK) {
        DEXI_LOG_D(kTag, "Removed file: %s", path);
    } else {
        DEXI_LOG_E(kTag, "Failed to remove file: %s", path);
    }
}

void fetch_file_save_free(FetchFileSave* saver) {
    dexi_check(saver);
    fetch_file_save_close(saver);
    storage_file_free(saver->file_handle);
    dexi_string_free(saver->file_path);
    dexi_record_close(RECORD_STORAGE);
    free(saver);
}
