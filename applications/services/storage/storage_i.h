// Inside the storage service: the records behind the public handles, the request messages and the
// backend table. Everything here except the message types is touched only by the storage thread;
// a `File` is written by the storage thread while its owner waits for the answer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dexi/core/api_lock.h"
#include "dexi/core/event_flag.h"
#include "dexi/core/message_queue.h"
#include "dexi/core/pubsub.h"
#include "dexi/core/string.h"
#include "dexi/core/thread.h"
#include "storage/storage.h"

struct File {
    uint32_t file_id;  // identity of the registry entry while open, 0 otherwise
    FileType type;
    FS_Error error_id;
    int32_t internal_error_id;
    Storage* storage;
};

constexpr size_t kStorageMessageQueueSize = 8;
constexpr size_t kStorageScratchPathSize = 256;
// One request carries at most this many bytes.
constexpr size_t kStorageMaxChunk = 65535;
constexpr uint32_t kStorageShutdownGateOpen = 0x1;
constexpr const char kStorageTag[] = "Storage";

// ---- Backend -----------------------------------------------------------------------------------

typedef struct StorageData StorageData;

// What the backend keeps per storage: its drive and the prefix ("0:/" or "1:/").
typedef struct {
    uint8_t drive;
    char prefix[4];
} StorageBackendData;

// Operations of one storage's file system. Paths are drive paths ("1:/a/b"); results set the
// handle's errors or come back as FS_Error.
typedef struct {
    struct {
        bool (*open)(StorageData* storage, File* file, const char* path, FS_AccessMode access_mode,
                     FS_OpenMode open_mode);
        bool (*close)(StorageData* storage, File* file);
        uint16_t (*read)(StorageData* storage, File* file, void* buffer, uint16_t size);
        uint16_t (*write)(StorageData* storage, File* file, const void* buffer, uint16_t size);
        bool (*seek)(StorageData* storage, File* file, uint32_t offset, bool from_start);
        uint64_t (*tell)(StorageData* storage, File* file);
        bool (*truncate)(StorageData* storage, File* file);
        uint64_t (*size)(StorageData* storage, File* file);
        bool (*sync)(StorageData* storage, File* file);
        bool (*eof)(StorageData* storage, File* file);
    } file;
    struct {
        bool (*open)(StorageData* storage, File* file, const char* path);
        bool (*close)(StorageData* storage, File* file);
        bool (*read)(StorageData* storage, File* file, FileInfo* fileinfo, char* name,
                     uint16_t name_length);
        bool (*rewind)(StorageData* storage, File* file);
    } dir;
    struct {
        FS_Error (*stat)(StorageData* storage, const char* path, FileInfo* fileinfo);
        FS_Error (*remove)(StorageData* storage, const char* path);
        FS_Error (*mkdir)(StorageData* storage, const char* path);
        FS_Error (*fs_info)(StorageData* storage, const char* fs_path, uint64_t* total_space,
                            uint64_t* free_space);
        // Whether two paths name the same entry on this file system.
        bool (*equivalent_path)(const char* path1, const char* path2);
        // One step; an existing target file is replaced atomically.
        FS_Error (*rename)(StorageData* storage, const char* old_path, const char* new_path);
    } common;
    struct {
        FS_Error (*mount)(StorageData* storage);
        FS_Error (*unmount)(StorageData* storage);
        FS_Error (*format)(StorageData* storage);
        FS_Error (*info)(StorageData* storage, SDInfo* info);
        const char* (*prefix)(StorageData* storage);
    } storage;
} FS_Api;

// ---- Services state ----------------------------------------------------------------------------

typedef struct StorageFile {
    File* file;
    void* file_data;  // the backend's handle
    DexiString* path;
    FS_AccessMode access_mode;  // 0 for a directory
    struct StorageFile* next;
} StorageFile;

struct StorageData {
    const FS_Api* fs_api;
    StorageBackendData data;
    StorageStatus status;
    StorageFile* files;
    uint32_t timestamp;
    bool read_only;
};

enum StorageCommand : uint8_t {
    StorageCommandFileOpen = 0,
    StorageCommandFileClose = 1,
    StorageCommandFileRead = 2,
    StorageCommandFileWrite = 3,
    StorageCommandFileSeek = 4,
    StorageCommandFileTell = 5,
    StorageCommandFileTruncate = 6,
    StorageCommandFileSize = 7,
    StorageCommandFileSync = 8,
    StorageCommandFileEof = 9,
    StorageCommandDirOpen = 10,
    StorageCommandDirClose = 11,
    StorageCommandDirRead = 12,
    StorageCommandDirRewind = 13,
    StorageCommandCommonTimestamp = 14,
    StorageCommandCommonStat = 15,
    StorageCommandCommonRemove = 16,
    StorageCommandCommonMkDir = 17,
    StorageCommandCommonFSInfo = 18,
    StorageCommandSDFormat = 19,
    StorageCommandSDMakePartitions = 20,
    StorageCommandSDInfo = 22,
    StorageCommandSDStatus = 23,
    StorageCommandCommonResolvePath = 24,
    StorageCommandCommonEquivalentPath = 26,
    StorageCommandBackupReadOnly = 27,
    StorageCommandCommonShutdown = 28,
    StorageCommandCommonRename = 29,
    StorageCommandCount = 30,
};

typedef union {
    struct {
        File* file;
        const char* path;
        FS_AccessMode access_mode;
        FS_OpenMode open_mode;
        DexiThreadId thread_id;
    } fopen;
    struct {
        File* file;
        void* buffer;
        uint16_t bytes_to_read;
    } fread;
    struct {
        File* file;
        const void* buffer;
        uint16_t bytes_to_write;
    } fwrite;
    struct {
        File* file;
        uint32_t offset;
        bool from_start;
    } fseek;
    struct {
        File* file;
    } file;
    struct {
        File* file;
        const char* path;
        DexiThreadId thread_id;
    } dopen;
    struct {
        File* file;
        FileInfo* fileinfo;
        char* name;
        uint16_t name_length;
    } dread;
    struct {
        const char* path;
        FileInfo* fileinfo;
        DexiThreadId thread_id;
    } cstat;
    struct {
        const char* path;
        uint32_t* timestamp;
        DexiThreadId thread_id;
    } ctimestamp;
    struct {
        const char* path;
        DexiThreadId thread_id;
    } path;
    struct {
        const char* fs_path;
        uint64_t* total_space;
        uint64_t* free_space;
        bool* read_only;
        DexiThreadId thread_id;
    } cfsinfo;
    struct {
        DexiString* path;
        DexiThreadId thread_id;
    } cresolvepath;
    struct {
        const char* path1;
        const char* path2;
        bool check_subdir;
        DexiThreadId thread_id;
    } cequivpath;
    struct {
        const char* old_path;
        const char* new_path;
        DexiThreadId thread_id;
    } crename;
    struct {
        const char* path;
        SDInfo* info;
        DexiThreadId thread_id;
    } sdinfo;
    struct {
        bool read_only;
    } backup_read_only;
} SAData;

typedef union {
    bool bool_value;
    uint16_t uint16_value;
    uint64_t uint64_value;
    FS_Error error_value;
    const char* cstring_value;
} SAReturn;

typedef struct {
    DexiApiLock lock;
    StorageCommand command;
    SAData* data;
    SAReturn* return_data;
} StorageMessage;

struct Storage {
    DexiMessageQueue* message_queue;
    DexiEventFlag* shutdown_gate;
    StorageData storage[ST_MAX];
    DexiPubSub* pubsub;
    DexiString* path_aliased;
    DexiString* path_storage;
    uint32_t next_file_id;
};

// ---- Paths (storage_paths.cpp) -----------------------------------------------------------------

// Writes the alias-expanded, tidied path of `path` (as asked by `thread_id`) to `out`. With
// `create_folder`, "/data" creates the app's data folder when it is missing. FSE_INVALID_NAME for
// a path that names no storage or tries to step outside it.
FS_Error storage_path_prepare(Storage* app, const char* path, DexiThreadId thread_id,
                              bool create_folder, DexiString* out);
// The storage that a tidied path names, or ST_MAX.
StorageType storage_get_type_by_path(const DexiString* path);
// FSE_INVALID_NAME for ST_MAX, FSE_NOT_READY for a storage that is not mounted.
FS_Error storage_get_data(Storage* app, StorageType type, StorageData** storage);
// The drive path of a tidied path: the drive prefix followed by what comes after the storage's
// four characters ("/ext/a/b" becomes "1:/a/b").
void storage_path_to_drive(const StorageData* storage, const DexiString* path, DexiString* out);
// True when `path` lies inside the directory `directory` (ignoring case), or is it.
bool storage_path_is_within(const char* path, const char* directory);

// ---- Registry (storage_registry.cpp) -----------------------------------------------------------

bool storage_has_file(const File* file, StorageData* storage);
StorageData* storage_find_data_of_file(Storage* app, const File* file);
StorageFile* storage_find_file(StorageData* storage, const File* file);
// Whether an entry with the same path conflicts with an open of `access_mode` (0: directory).
bool storage_path_conflicts(StorageData* storage, const DexiString* path, FS_AccessMode access_mode);
// Whether any entry is `path` itself or lies inside it.
bool storage_path_is_open(StorageData* storage, const char* path);
StorageFile* storage_file_add(Storage* app, StorageData* storage, File* file, const DexiString* path,
                              FS_AccessMode access_mode);
void storage_file_remove(StorageData* storage, File* file);
void* storage_get_storage_file_data(const File* file, StorageData* storage);
void storage_set_storage_file_data(const File* file, void* file_data, StorageData* storage);

// ---- Backend (storage_backend.cpp) -------------------------------------------------------------

void storage_backend_attach(StorageData* storage, uint8_t drive);
// 0, or the host's error code.
int32_t storage_backend_init_card(void);
// The "/" operation: a new partition table and exFAT on both volumes.
FS_Error storage_backend_make_partitions(void);
FS_Error storage_backend_map_result(int32_t result);

// ---- Processing (storage_processing.cpp) -------------------------------------------------------

void storage_process_message(Storage* app, StorageMessage* message);
void storage_data_timestamp(StorageData* storage);

// ---- Start-up (storage_srv.cpp) and the descriptor layer (storage_posix.cpp) -------------------

Storage* storage_app_alloc(void);
void storage_posix_init(Storage* storage);

// ---- Client requests used by the composed operations (storage_external_api.cpp) ----------------

bool storage_common_equivalent_path_ex(Storage* storage, const char* path1, const char* path2, bool check_subdir);
// One-step rename inside one storage; FSE_NOT_IMPLEMENTED when the paths are on different ones.
FS_Error storage_common_rename_in_place(Storage* storage, const char* old_path, const char* new_path);
