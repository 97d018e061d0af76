// The static file service's file system: the storage service. Every call opens the storage
// record for its own duration, so the table can be used before and after the server runs.
#include <cstdlib>

#include "dexi/core/log.h"
#include "dexi/core/record.h"
#include "storage/storage.h"
#include "web_srv/web_srv.h"

namespace {

constexpr const char* kTag = "MongooseGlue";
constexpr uint16_t kNameMax = 255;

Storage* open_storage() { return static_cast<Storage*>(dexi_record_open(RECORD_STORAGE)); }
void close_storage() { dexi_record_close(RECORD_STORAGE); }

// Returns 0 when the path cannot be read, and then leaves size and mtime untouched. Otherwise the
// result is a set of flags, with NetFsDir added for a directory.
int fs_stat(const char* path, size_t* size, uint64_t* mtime) {
    Storage* storage = open_storage();
    FileInfo info{};
    FS_Error error = storage_common_stat(storage, path, &info);
    uint32_t timestamp = 0;
    if (error == FSE_OK) storage_common_timestamp(storage, path, &timestamp);
    close_storage();
    DEXI_LOG_T(kTag, "stat %s: %d", path, error);
    if (error != FSE_OK) return 0;
    *size = static_cast<size_t>(info.size);
    *mtime = timestamp;
    return NetFsRead | NetFsWrite | (file_info_is_dir(&info) ? NetFsDir : 0);
}

// Calls fn while the directory and the storage record are still open. The name buffer is reused
// for the next entry, so fn must copy a name it wants to keep.
void fs_list(const char* path, void (*fn)(const char* name, void* arg), void* arg) {
    Storage* storage = open_storage();
    File* dir = storage_file_alloc(storage);
    if (storage_dir_open(dir, path)) {
        char name[kNameMax];
        FileInfo info{};
        while (storage_dir_read(dir, &info, name, sizeof(name))) fn(name, arg);
    }
    // Runs after a failed open as well, so the directory object is released on either path.
    storage_dir_close(dir);
    storage_file_free(dir);
    close_storage();
}

void* fs_open(const char* path, int flags) {
    if (flags & NetFsDir) {
        DEXI_LOG_W(kTag, "TODO: %s MG_FS_DIR", path);
        return nullptr;
    }
    Storage* storage = open_storage();
    File* file = storage_file_alloc(storage);
    // Writing opens in append mode, so what the file already holds is kept; reading asks for an
    // existing file.
    bool write = (flags & NetFsWrite) != 0;
    bool opened = storage_file_open(file, path, write ? FSAM_READ_WRITE : FSAM_READ,
                                    write ? FSOM_OPEN_APPEND : FSOM_OPEN_EXISTING);
    // Only the file object is kept. Reads, writes and seeks work on it without opening the record
    // again, until fs_close ends it.
    close_storage();
    DEXI_LOG_D(kTag, "open %s: %s", path, opened ? "ok" : "failed");
    // The caller gets null and has nothing to close, so the file object must be freed here.
    if (!opened) {
        storage_file_free(file);
        return nullptr;
    }
    return file;
}

void fs_close(void* fd) {
    storage_file_close(static_cast<File*>(fd));
    storage_file_free(static_cast<File*>(fd));
}

size_t fs_read(void* fd, void* buffer, size_t size) { return storage_file_read(static_cast<File*>(fd), buffer, size); }
size_t fs_write(void* fd, const void* data, size_t size) {
    return storage_file_write(static_cast<File*>(fd), data, size);
}
// Gives the offset back on success and 0 on failure; for a seek to the start the two look alike.
size_t fs_seek(void* fd, size_t offset) {
    return storage_file_seek(static_cast<File*>(fd), static_cast<uint32_t>(offset), true) ? offset : 0;
}

// The storage function is a template argument, so each use becomes a plain function that fits the
// table. Renaming takes two paths and has its own function.
template <FS_Error (*Operation)(Storage*, const char*)>
bool path_operation(const char* path) {
    Storage* storage = open_storage();
    bool ok = Operation(storage, path) == FSE_OK;
    close_storage();
    return ok;
}

bool fs_rename(const char* from, const char* to) {
    Storage* storage = open_storage();
    bool ok = storage_common_rename(storage, from, to) == FSE_OK;
    close_storage();
    return ok;
}

// Filled by position: the entries must stay in the order of the fields of NetFs.
const NetFs kStorageFs = {
    fs_stat, fs_list, fs_open, fs_close, fs_read, fs_write, fs_seek, fs_rename,
    path_operation<storage_common_remove>, path_operation<storage_common_mkdir>,
};

}  // namespace

// The table is constant and shared; callers do not free it.
const NetFs* http_fs_get(void) { return &kStorageFs; }
