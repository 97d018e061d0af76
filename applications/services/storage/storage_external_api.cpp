// The client side of the storage API: each call fills its arguments in the caller's frame, posts
// one request to the storage thread and waits for the answer. Runs in the caller's thread.
#include <algorithm>
#include <iterator>
#include <cstdlib>

#include "dexi/core/check.h"
#include "dexi/core/log.h"
#include "storage/storage_i.h"

namespace {

// Turns each public call into one or more synchronous requests: the arguments go into an SAData,
// `request` posts it and blocks, and the answer is read from an SAReturn. For handle calls the
// details of a failure are found on the File, for path calls in the returned FS_Error. Opens go
// through open_waiting, which retries while another open conflicts, and reads and writes go
// through transfer_in_pieces. A File has to be allocated first and freed last, and a few getters
// read its fields without any request.
constexpr const char kApiTag[] = "StorageAPI";
// The single bit used in open_waiting's event flag.
constexpr uint32_t kCloseEvent = 0x1;

struct ErrorText {
    FS_Error error;
    const char* text;
};

// Searched by value, so the order of the rows does not matter, unlike the two tables below.
constexpr ErrorText kErrorTexts[] = {
    {FSE_OK, "OK"},
    {FSE_NOT_READY, "filesystem not ready"},
    {FSE_EXIST, "file/dir already exist"},
    {FSE_NOT_EXIST, "file/dir not exist"},
    {FSE_INVALID_PARAMETER, "invalid parameter"},
    {FSE_DENIED, "access denied"},
    {FSE_INVALID_NAME, "invalid name/path"},
    {FSE_INTERNAL, "internal error"},
    {FSE_NOT_IMPLEMENTED, "function not implemented"},
    {FSE_ALREADY_OPEN, "file is already open"},
};

// Indexed by the numeric value of StorageStatus, so the order must follow the enumeration: value 3
// gives "no filesystem". The same holds for kFsTypeTexts and SDFsType.
constexpr const char* kStatusTexts[] = {"ok", "not ready", "not mounted", "no filesystem", "not accessible",
                                        "internal"};
constexpr const char* kFsTypeTexts[] = {"UNKNOWN", "FAT12", "FAT16", "FAT32", "EXFAT"};

// The message holds pointers into the caller's frame, so this must not return before the storage
// thread has finished with them; the lock, created locked, ensures that. A full queue makes the
// caller wait. Calling this on the storage thread would block for ever, since that thread is the
// one that has to answer.
void request(Storage* storage, StorageCommand command, SAData* data, SAReturn* result) {
    StorageMessage message{dexi_api_lock_alloc_locked(), command, data, result};
    dexi_check(dexi_message_queue_put(storage->message_queue, &message, DexiWaitForever) == DexiStatusOk);
    dexi_api_lock_wait_unlock_and_free(message.lock);
}

// Has to be taken while the request is being filled: on the storage thread the current thread
// would be a different one.
DexiThreadId caller() { return dexi_thread_get_current_id(); }

// Reacts to every file or directory close, without knowing which path it was. A wake-up therefore
// means only that another attempt is worthwhile. Other event types are ignored.
void on_storage_event(const void* message, void* context) {
    const auto* event = static_cast<const StorageEvent*>(message);
    if (event->type == StorageEventTypeFileClose || event->type == StorageEventTypeDirClose) {
        dexi_event_flag_set(static_cast<DexiEventFlag*>(context), kCloseEvent);
    }
}

// Sends an open until it is not refused for a conflicting open by someone else, waiting for a
// close between attempts. Subscribing before the first attempt means no close can slip by.
bool open_waiting(File* file, FileType type, StorageCommand command, SAData* data) {
    // A handle that is still open is closed first, with the command that fits its type, so that
    // its old registry entry is not left behind. The outcome of that close is ignored.
    if (file->type != FileTypeClosed) {
        SAData close_data{.file = {file}};
        SAReturn ignored{};
        request(file->storage, file->type == FileTypeOpenDir ? StorageCommandDirClose : StorageCommandFileClose,
                &close_data, &ignored);
    }
    DexiEventFlag* closed = dexi_event_flag_alloc();
    DexiPubSubSubscription* subscription = dexi_pubsub_subscribe(file->storage->pubsub, on_storage_event, closed);
    SAReturn result{};
    while (true) {
        // Set again on each attempt because a refusal resets it below. When an open fails after an
        // entry was made, file_id is not 0 and the type stays open, so the caller still has to
        // close or free the File to release the entry.
        file->type = type;
        request(file->storage, command, data, &result);
        // Refused before a registry entry was made: the handle stays closed.
        if (file->file_id == 0) file->type = FileTypeClosed;
        if (result.bool_value || file->error_id != FSE_ALREADY_OPEN) break;
        // A close that arrives between the refusal and this wait has already set the bit, so the
        // wait ends at once and the open is tried again. There is no timeout: a thread that itself
        // holds the conflicting open on another File would wait for ever.
        dexi_event_flag_wait(closed, kCloseEvent, DexiFlagWaitAny, DexiWaitForever);
    }
    // Unsubscribing comes first, since the callback would otherwise set a flag that has been
    // freed.
    dexi_pubsub_unsubscribe(file->storage->pubsub, subscription);
    dexi_event_flag_free(closed);
    return result.bool_value;
}

bool file_request_bool(File* file, StorageCommand command) {
    dexi_check(file != nullptr);
    SAData data{.file = {file}};
    // Starts zeroed, so an answer that is never filled in reads as false.
    SAReturn result{};
    request(file->storage, command, &data, &result);
    return result.bool_value;
}

uint64_t file_request_u64(File* file, StorageCommand command) {
    dexi_check(file != nullptr);
    SAData data{.file = {file}};
    SAReturn result{};
    request(file->storage, command, &data, &result);
    return result.uint64_value;
}

// A request carries at most kStorageMaxChunk bytes: the caller's size goes in pieces, until one
// comes back short or with an error. `piece_data(done, piece)` describes the next piece.
template <typename PieceData>
size_t transfer_in_pieces(File* file, size_t size, PieceData piece_data, StorageCommand command) {
    size_t total = 0;
    while (total < size) {
        // The cast requires kStorageMaxChunk to fit in 16 bits. A size of kStorageMaxChunk + 10
        // goes as one full piece and one of 10.
        const auto piece = static_cast<uint16_t>(std::min(size - total, kStorageMaxChunk));
        SAData data = piece_data(total, piece);
        SAReturn result{};
        request(file->storage, command, &data, &result);
        // Added before the error test, so bytes moved by a failing piece still count in the total.
        total += result.uint16_value;
        if (result.uint16_value < piece || file->error_id != FSE_OK) break;
    }
    return total;
}

// Shared by the commands that need only a path and answer with an FS_Error.
FS_Error path_request(Storage* storage, StorageCommand command, const char* path) {
    dexi_check(storage != nullptr && path != nullptr);
    SAData data{.path = {path, caller()}};
    SAReturn result{};
    request(storage, command, &data, &result);
    return result.error_value;
}

}  // namespace

// ---- Texts -------------------------------------------------------------------------------------

const char* storage_error_get_desc(FS_Error error_id) {
    for (const auto& entry : kErrorTexts) {
        if (entry.error == error_id) return entry.text;
    }
    return "unknown error";
}

const char* filesystem_api_error_get_desc(FS_Error error_id) { return storage_error_get_desc(error_id); }

const char* storage_data_status_text(StorageStatus status) {
    // Values beyond the table get a fixed text instead of reading past its end.
    return status < std::size(kStatusTexts) ? kStatusTexts[status] : "unknown";
}

const char* sd_api_get_fs_type_text(SDFsType fs_type) {
    return fs_type < std::size(kFsTypeTexts) ? kFsTypeTexts[fs_type] : "UNKNOWN";
}

// The same channel on which open_waiting listens for closes.
DexiPubSub* storage_get_pubsub(Storage* storage) {
    dexi_check(storage != nullptr);
    return storage->pubsub;
}

// ---- File handles ------------------------------------------------------------------------------

bool file_info_is_dir(const FileInfo* file_info) {
    dexi_check(file_info != nullptr);
    return (file_info->flags & FSF_DIRECTORY) != 0;
}

// The File starts closed, so freeing it without ever opening it sends no request. Release it with
// storage_file_free, not with a plain free.
File* storage_file_alloc(Storage* storage) {
    dexi_check(storage != nullptr);
    auto* file = static_cast<File*>(malloc(sizeof(File)));
    file->type = FileTypeClosed;
    file->error_id = FSE_OK;
    file->storage = storage;
    return file;
}

void storage_file_free(File* file) {
    dexi_check(file != nullptr);
    // The close must come before the memory is released, because the storage thread knows an open
    // File by this pointer. This also releases the entry left by an open that failed late.
    if (file->type == FileTypeOpenDir) {
        storage_dir_close(file);
    } else if (file->type == FileTypeOpenFile) {
        storage_file_close(file);
    }
    free(file);
}

bool storage_file_open(File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    dexi_check(file != nullptr && path != nullptr);
    SAData data{.fopen = {file, path, access_mode, open_mode, caller()}};
    const bool opened = open_waiting(file, FileTypeOpenFile, StorageCommandFileOpen, &data);
    // Logged for failed opens too; the text in brackets tells the outcome.
    dexi_log_print_format(DexiLogLevelTrace, kApiTag, "File %p - %p open (%s)", static_cast<void*>(file),
                          reinterpret_cast<void*>(static_cast<uintptr_t>(file->file_id)),
                          storage_file_get_error_desc(file));
    return opened;
}

bool storage_file_close(File* file) {
    dexi_check(file != nullptr);
    // A closed handle or a directory is refused here without a request. Only error_id is set; the
    // raw code keeps its earlier value.
    if (file->type != FileTypeOpenFile) {
        file->error_id = FSE_INVALID_PARAMETER;
        return false;
    }
    return file_request_bool(file, StorageCommandFileClose);
}

// A count below the requested size with no error on the File means the end was reached. The buffer
// may be null only when nothing is asked for.
size_t storage_file_read(File* file, void* buffer, size_t bytes_to_read) {
    dexi_check(file != nullptr && (buffer != nullptr || bytes_to_read == 0));
    return transfer_in_pieces(file, bytes_to_read, [&](size_t done, uint16_t piece) {
        return SAData{.fread = {file, static_cast<uint8_t*>(buffer) + done, piece}};
    }, StorageCommandFileRead);
}

// Compare the count with the size asked for: a short write may come without an error, which
// copy_stream takes to mean that the volume is full.
size_t storage_file_write(File* file, const void* buffer, size_t bytes_to_write) {
    dexi_check(file != nullptr && (buffer != nullptr || bytes_to_write == 0));
    return transfer_in_pieces(file, bytes_to_write, [&](size_t done, uint16_t piece) {
        return SAData{.fwrite = {file, static_cast<const uint8_t*>(buffer) + done, piece}};
    }, StorageCommandFileWrite);
}

bool storage_file_seek(File* file, uint32_t offset, bool from_start) {
    dexi_check(file != nullptr);
    SAData data{.fseek = {file, offset, from_start}};
    SAReturn result{};
    request(file->storage, StorageCommandFileSeek, &data, &result);
    return result.bool_value;
}

uint64_t storage_file_tell(File* file) { return file_request_u64(file, StorageCommandFileTell); }
bool storage_file_truncate(File* file) { return file_request_bool(file, StorageCommandFileTruncate); }
uint64_t storage_file_size(File* file) { return file_request_u64(file, StorageCommandFileSize); }
bool storage_file_sync(File* file) { return file_request_bool(file, StorageCommandFileSync); }
bool storage_file_eof(File* file) { return file_request_bool(file, StorageCommandFileEof); }

// Reads the local type without a request. It can be true after a failed open that left a registry
// entry, so it does not show that the open succeeded. copy_file therefore looks at the error as
// well.
bool storage_file_is_open(File* file) {
    dexi_check(file != nullptr);
    return file->type != FileTypeClosed;
}

bool storage_file_is_dir(File* file) {
    dexi_check(file != nullptr);
    return file->type == FileTypeOpenDir;
}

// Holds the outcome of the latest operation on this File, so read it before the next call replaces
// it.
FS_Error storage_file_get_error(File* file) {
    dexi_check(file != nullptr);
    return file->error_id;
}

const char* storage_file_get_error_desc(File* file) {
    dexi_check(file != nullptr);
    return storage_error_get_desc(file->error_id);
}

int32_t storage_file_get_internal_error(File* file) {
    dexi_check(file != nullptr);
    return file->internal_error_id;
}

// Waits for conflicting opens just as storage_file_open does, and likewise may leave an entry to
// close after a failure.
bool storage_dir_open(File* file, const char* path) {
    dexi_check(file != nullptr && path != nullptr);
    SAData data{.dopen = {file, path, caller()}};
    const bool opened = open_waiting(file, FileTypeOpenDir, StorageCommandDirOpen, &data);
    dexi_log_print_format(DexiLogLevelTrace, kApiTag, "Dir %p - %p open (%s)", static_cast<void*>(file),
                          reinterpret_cast<void*>(static_cast<uintptr_t>(file->file_id)),
                          storage_file_get_error_desc(file));
    return opened;
}

bool storage_dir_close(File* file) {
    dexi_check(file != nullptr);
    if (file->type != FileTypeOpenDir) {
        file->error_id = FSE_INVALID_PARAMETER;
        return false;
    }
    return file_request_bool(file, StorageCommandDirClose);
}

// False means either the end of the directory, with FSE_NOT_EXIST on the File, or a real failure
// with another error.
bool storage_dir_read(File* file, FileInfo* fileinfo, char* name, uint16_t name_length) {
    dexi_check(file != nullptr);
    SAData data{.dread = {file, fileinfo, name, name_length}};
    SAReturn result{};
    request(file->storage, StorageCommandDirRead, &data, &result);
    return result.bool_value;
}

bool storage_dir_rewind(File* file) { return file_request_bool(file, StorageCommandDirRewind); }

// ---- Paths -------------------------------------------------------------------------------------

FS_Error storage_common_timestamp(Storage* storage, const char* path, uint32_t* timestamp) {
    dexi_check(storage != nullptr && path != nullptr && timestamp != nullptr);
    SAData data{.ctimestamp = {path, timestamp, caller()}};
    SAReturn result{};
    request(storage, StorageCommandCommonTimestamp, &data, &result);
    return result.error_value;
}

// `fileinfo` may be null, which turns the call into a plain test for existence.
// storage_common_timestamp, by contrast, requires its output.
FS_Error storage_common_stat(Storage* storage, const char* path, FileInfo* fileinfo) {
    dexi_check(storage != nullptr && path != nullptr);
    SAData data{.cstat = {path, fileinfo, caller()}};
    SAReturn result{};
    request(storage, StorageCommandCommonStat, &data, &result);
    return result.error_value;
}

FS_Error storage_common_remove(Storage* storage, const char* path) {
    return path_request(storage, StorageCommandCommonRemove, path);
}

FS_Error storage_common_mkdir(Storage* storage, const char* path) {
    return path_request(storage, StorageCommandCommonMkDir, path);
}

// The outputs may be null individually: move_between_storages asks for `read_only` alone.
FS_Error storage_common_fs_info(Storage* storage, const char* fs_path, uint64_t* total_space, uint64_t* free_space,
                                bool* read_only) {
    dexi_check(storage != nullptr && fs_path != nullptr);
    SAData data{.cfsinfo = {fs_path, total_space, free_space, read_only, caller()}};
    SAReturn result{};
    request(storage, StorageCommandCommonFSInfo, &data, &result);
    return result.error_value;
}

// The request carries the string object itself, not its characters, and the answer is dropped, so
// the caller learns of no error.
void storage_common_resolve_path_and_ensure_app_directory(Storage* storage, DexiString* path) {
    dexi_check(storage != nullptr && path != nullptr);
    SAData data{.cresolvepath = {path, caller()}};
    SAReturn result{};
    request(storage, StorageCommandCommonResolvePath, &data, &result);
}

// With `check_subdir`, also true when path2 lies inside path1.
bool storage_common_equivalent_path_ex(Storage* storage, const char* path1, const char* path2, bool check_subdir) {
    dexi_check(storage != nullptr && path1 != nullptr && path2 != nullptr);
    SAData data{.cequivpath = {path1, path2, check_subdir, caller()}};
    SAReturn result{};
    request(storage, StorageCommandCommonEquivalentPath, &data, &result);
    return result.bool_value;
}

bool storage_common_equivalent_path(Storage* storage, const char* path1, const char* path2) {
    return storage_common_equivalent_path_ex(storage, path1, path2, false);
}

// Sends a single request and copies nothing. storage_common_rename takes FSE_NOT_IMPLEMENTED from
// here as its cue to copy the content and remove the source.
FS_Error storage_common_rename_in_place(Storage* storage, const char* old_path, const char* new_path) {
    dexi_check(storage != nullptr && old_path != nullptr && new_path != nullptr);
    SAData data{.crename = {old_path, new_path, caller()}};
    SAReturn result{};
    request(storage, StorageCommandCommonRename, &data, &result);
    return result.error_value;
}

// Any error counts as absent, including a storage that is not ready, so false does not prove that
// the name is free.
bool storage_common_exists(Storage* storage, const char* path) {
    return storage_common_stat(storage, path, nullptr) == FSE_OK;
}

// False for a directory as well as for a failed stat; storage_dir_exists mirrors this for files.
bool storage_file_exists(Storage* storage, const char* path) {
    FileInfo info{};
    return storage_common_stat(storage, path, &info) == FSE_OK && !file_info_is_dir(&info);
}

bool storage_dir_exists(Storage* storage, const char* path) {
    FileInfo info{};
    return storage_common_stat(storage, path, &info) == FSE_OK && file_info_is_dir(&info);
}

// ---- Card and volumes --------------------------------------------------------------------------

FS_Error storage_sd_status(Storage* storage, const char* path) {
    return path_request(storage, StorageCommandSDStatus, path);
}

// Look at the returned error before using the volume fields: the backend can fill in the card's
// identity while the volume itself cannot be read.
FS_Error storage_sd_info(Storage* storage, const char* path, SDInfo* info) {
    dexi_check(storage != nullptr && path != nullptr && info != nullptr);
    SAData data{.sdinfo = {path, info, caller()}};
    SAReturn result{};
    request(storage, StorageCommandSDInfo, &data, &result);
    return result.error_value;
}

FS_Error storage_sd_format(Storage* storage, const char* path) {
    return path_request(storage, StorageCommandSDFormat, path);
}

FS_Error storage_sd_make_filesystem(Storage* storage, const char* path) {
    return path_request(storage, StorageCommandSDMakePartitions, path);
}

// Takes neither a path nor a thread, since the setting concerns the backup storage as a whole.
FS_Error storage_backup_set_readonly(Storage* storage, bool read_only) {
    dexi_check(storage != nullptr);
    SAData data{.backup_read_only = {read_only}};
    SAReturn result{};
    request(storage, StorageCommandBackupReadOnly, &data, &result);
    return result.error_value;
}

// Returns once the storage thread has answered. The request has no arguments and its answer is not
// passed on.
void storage_common_shutdown(Storage* storage) {
    dexi_check(storage != nullptr);
    SAData data{};
    SAReturn result{};
    request(storage, StorageCommandCommonShutdown, &data, &result);
}
