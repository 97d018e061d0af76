// The storage service's public API: files and directories on the device's two volumes, "/bkp" (the
// backup partition, read-only while the backup lock is set) and "/ext" (everything else), plus
// the per-application aliases "/data" and "/assets".
//
// Every call runs in the caller's thread, sends one request (or a few) to the storage thread and
// blocks until it is served. A `File` handle belongs to one thread at a time. Names compare
// without regard to letter case everywhere, as on the device's volumes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dexi/core/pubsub.h"
#include "dexi/core/string.h"

#define RECORD_STORAGE "storage"

// Paths of the two volumes and the aliases.
#define STORAGE_EXT_PATH_PREFIX "/ext"
#define STORAGE_BKP_PATH_PREFIX "/bkp"
#define STORAGE_APP_DATA_PATH_PREFIX "/data"
#define STORAGE_APP_ASSETS_PATH_PREFIX "/assets"
#define STORAGE_APPS_DATA_FOLDER "/ext/apps_data"
#define STORAGE_APPS_ASSETS_FOLDER "/ext/apps_assets"

typedef struct Storage Storage;
typedef struct File File;

enum StorageType : uint8_t {
    ST_BKP = 0,
    ST_EXT = 1,
    ST_MAX = 2,
};

enum FS_Error : uint8_t {
    FSE_OK = 0,
    FSE_NOT_READY = 1,
    FSE_EXIST = 2,
    FSE_NOT_EXIST = 3,
    FSE_INVALID_PARAMETER = 4,
    FSE_DENIED = 5,
    FSE_INVALID_NAME = 6,
    FSE_INTERNAL = 7,
    FSE_NOT_IMPLEMENTED = 8,
    FSE_ALREADY_OPEN = 9,
};

// Bit set.
enum FS_AccessMode : uint8_t {
    FSAM_READ = 1,
    FSAM_WRITE = 2,
    FSAM_READ_WRITE = 3,
};

// One value per call.
enum FS_OpenMode : uint8_t {
    FSOM_OPEN_EXISTING = 1,  // fail if absent
    FSOM_OPEN_ALWAYS = 2,    // create if absent
    FSOM_OPEN_APPEND = 4,    // open or create, position at the end
    FSOM_CREATE_NEW = 8,     // fail if present
    FSOM_CREATE_ALWAYS = 16, // create or truncate
};

enum FileInfoFlags : uint8_t {
    FSF_DIRECTORY = 1,
};

typedef struct {
    uint8_t flags;
    uint64_t size;
} FileInfo;

enum FileType : uint8_t {
    FileTypeClosed = 0,
    FileTypeOpenDir = 1,
    FileTypeOpenFile = 2,
};

enum StorageStatus : uint8_t {
    StorageStatusOK = 0,
    StorageStatusNotReady = 1,
    StorageStatusNotMounted = 2,
    StorageStatusNoFS = 3,
    StorageStatusNotAccessible = 4,
    StorageStatusErrorInternal = 5,
};

enum SDFsType : uint8_t {
    FST_UNKNOWN = 0,
    FST_FAT12 = 1,
    FST_FAT16 = 2,
    FST_FAT32 = 3,
    FST_EXFAT = 4,
};

constexpr size_t kSDInfoLabelSize = 34;

typedef struct {
    SDFsType fs_type;
    uint32_t kb_total;
    uint32_t kb_free;
    uint16_t cluster_size;  // sectors per cluster
    uint16_t sector_size;   // always 512
    char label[kSDInfoLabelSize];

    uint8_t manufacturer_id;
    char oem_id[3];
    char product_name[6];
    uint8_t product_revision_major;
    uint8_t product_revision_minor;
    uint32_t product_serial_number;
    uint8_t manufacturing_month;
    uint16_t manufacturing_year;
} SDInfo;

enum StorageEventType : uint8_t {
    StorageEventTypeCardMount = 0,
    StorageEventTypeCardUnmount = 1,
    StorageEventTypeCardMountError = 2,
    StorageEventTypeFileClose = 3,
    StorageEventTypeDirClose = 4,
};

typedef struct {
    StorageEventType type;
} StorageEvent;

#ifdef __cplusplus
extern "C" {
#endif

// ---- Service -----------------------------------------------------------------------------------

// Entry of the service table (thread "StorageSrv", app id "storage").
int32_t storage_srv(void* context);

DexiPubSub* storage_get_pubsub(Storage* storage);

// ---- Texts -------------------------------------------------------------------------------------

const char* storage_error_get_desc(FS_Error error_id);
const char* filesystem_api_error_get_desc(FS_Error error_id);
const char* storage_data_status_text(StorageStatus status);
const char* sd_api_get_fs_type_text(SDFsType fs_type);

// ---- File handles ------------------------------------------------------------------------------

bool file_info_is_dir(const FileInfo* file_info);

File* storage_file_alloc(Storage* storage);
// Closes the handle first when it is open.
void storage_file_free(File* file);

// Waits (without a time limit) while the path is held open in a conflicting way by others.
bool storage_file_open(File* file, const char* path, FS_AccessMode access_mode,
                       FS_OpenMode open_mode);
bool storage_file_close(File* file);
size_t storage_file_read(File* file, void* buffer, size_t bytes_to_read);
size_t storage_file_write(File* file, const void* buffer, size_t bytes_to_write);
bool storage_file_seek(File* file, uint32_t offset, bool from_start);
uint64_t storage_file_tell(File* file);
// Cuts the file at the current position.
bool storage_file_truncate(File* file);
uint64_t storage_file_size(File* file);
bool storage_file_sync(File* file);
bool storage_file_eof(File* file);

bool storage_file_is_open(File* file);
bool storage_file_is_dir(File* file);
FS_Error storage_file_get_error(File* file);
const char* storage_file_get_error_desc(File* file);
// The backend's own result code of the last operation.
int32_t storage_file_get_internal_error(File* file);

bool storage_dir_open(File* file, const char* path);
bool storage_dir_close(File* file);
// False at the end of the directory, with FSE_NOT_EXIST on the handle. `fileinfo` and `name` may
// be null; the name is cut to fit `name_length` bytes (terminator included).
bool storage_dir_read(File* file, FileInfo* fileinfo, char* name, uint16_t name_length);
bool storage_dir_rewind(File* file);

// ---- Paths -------------------------------------------------------------------------------------

// The RTC time (seconds) of the last change of the volume that `path` names.
FS_Error storage_common_timestamp(Storage* storage, const char* path, uint32_t* timestamp);
FS_Error storage_common_stat(Storage* storage, const char* path, FileInfo* fileinfo);
// A file or an empty directory.
FS_Error storage_common_remove(Storage* storage, const char* path);
// Replaces an existing target file in one step: a reader sees the old or the new content, never
// a mix, even if the device resets in between. A directory cannot move into itself.
FS_Error storage_common_rename(Storage* storage, const char* old_path, const char* new_path);
// Never overwrites: an existing target gives FSE_EXIST.
FS_Error storage_common_copy(Storage* storage, const char* old_path, const char* new_path);
FS_Error storage_common_mkdir(Storage* storage, const char* path);
// Any out pointer may be null.
FS_Error storage_common_fs_info(Storage* storage, const char* fs_path, uint64_t* total_space,
                                uint64_t* free_space, bool* read_only);
// Expands "/data" and "/assets" for the calling app and creates its data folder when needed.
void storage_common_resolve_path_and_ensure_app_directory(Storage* storage, DexiString* path);
// Same volume and same path ignoring letter case (trailing "/" ignored).
bool storage_common_equivalent_path(Storage* storage, const char* path1, const char* path2);

bool storage_common_exists(Storage* storage, const char* path);
bool storage_file_exists(Storage* storage, const char* path);
bool storage_dir_exists(Storage* storage, const char* path);

// ---- Convenience -------------------------------------------------------------------------------

// True when removed or when nothing was there.
bool storage_simply_remove(Storage* storage, const char* path);
bool storage_simply_remove_recursive(Storage* storage, const char* path);
// True when created or already there.
bool storage_simply_mkdir(Storage* storage, const char* path);
// Zeroes the buffer and reads at most size - 1 bytes, so a text stays terminated. 0 when the file
// cannot be opened.
size_t storage_simply_read_entire_file(Storage* storage, const char* path, void* buffer,
                                       size_t size);
// Creates or truncates the file and writes `length` bytes; true only when all of them were written.
bool storage_simply_write_entire_file(Storage* storage, const char* path, const void* data,
                                      size_t length);
// The first of "name", "name1", "name2", ... (with `extension` appended) that is free in
// `dirname`, without the extension.
void storage_get_next_filename(Storage* storage, const char* dirname, const char* filename,
                               const char* fileextension, DexiString* nextfilename,
                               uint8_t max_len);

// ---- Card and volumes --------------------------------------------------------------------------

// FSE_OK when the volume is mounted, else FSE_NOT_READY (FSE_INVALID_NAME for a bad path).
FS_Error storage_sd_status(Storage* storage, const char* path);
FS_Error storage_sd_info(Storage* storage, const char* path, SDInfo* info);
// "/ext" or "/bkp": a new empty volume, mounted at once.
FS_Error storage_sd_format(Storage* storage, const char* path);
// Only "/": a new partition table and both volumes; the device must be restarted afterwards.
FS_Error storage_sd_make_filesystem(Storage* storage, const char* path);
// The backup lock. Always succeeds.
FS_Error storage_backup_set_readonly(Storage* storage, bool read_only);
// Syncs every file open for writing; afterwards the service serves no further request.
void storage_common_shutdown(Storage* storage);

#ifdef __cplusplus
}
#endif
