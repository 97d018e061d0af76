// The request handlers of the storage thread, one per StorageCommand in a table. Each resolves
// the paths it was given, picks the storage, applies the registry and read-only rules and calls
// the backend. Both scratch strings belong to the request being served.
#include <strings.h>

#include <array>
#include <cstring>

#include "dexi/core/check.h"
#include "dexi/core/log.h"
#include "dexi_hal/rtc.h"
#include "storage/storage_i.h"

namespace {

constexpr const char kProcessingTag[] = "StorageProcessing";

using Handler = void (*)(Storage* app, SAData* data, SAReturn* result);

bool has_write_bit(FS_AccessMode access_mode) { return (access_mode & FSAM_WRITE) != 0; }

void set_file_error(File* file, FS_Error error) {
    file->error_id = error;
    file->internal_error_id = 0;
}

// Resolves `path` into app->path_aliased and selects its storage.
FS_Error select_storage(Storage* app, const char* path, DexiThreadId thread_id, bool create_folder,
                        StorageData** storage) {
    // Each call overwrites app->path_aliased, so a handler that needs two paths must copy the
    // first before it selects again, as common_rename does.
    const FS_Error error = storage_path_prepare(app, path, thread_id, create_folder, app->path_aliased);
    if (error != FSE_OK) return error;
    return storage_get_data(app, storage_get_type_by_path(app->path_aliased), storage);
}

// Translates whatever app->path_aliased holds now, so select_storage must have succeeded first.
// The returned pointer reaches into app->path_storage, so two drive paths cannot come from here at
// once.
const char* drive_path(Storage* app, StorageData* storage) {
    storage_path_to_drive(storage, app->path_aliased, app->path_storage);
    return dexi_string_get_cstr(app->path_storage);
}

// The handle's storage, or null with FSE_INVALID_PARAMETER on the handle.
StorageData* storage_of(Storage* app, File* file) {
    StorageData* storage = storage_find_data_of_file(app, file);
    if (storage == nullptr) set_file_error(file, FSE_INVALID_PARAMETER);
    return storage;
}

void publish(Storage* app, StorageEventType type) {
    StorageEvent event{type};
    dexi_pubsub_publish(app->pubsub, &event);
}

// A locked volume must not change, so an open that would create or truncate is refused too; the
// modes that only create when absent just open what exists.
bool read_only_open_mode(FS_AccessMode access_mode, FS_OpenMode* open_mode) {
    if (has_write_bit(access_mode)) return false;
    // These two modes fail even for a file that could be read. The modes left over become a plain
    // open of an existing file, so a missing one is not created on the locked volume.
    if (*open_mode == FSOM_CREATE_ALWAYS || *open_mode == FSOM_CREATE_NEW) return false;
    *open_mode = FSOM_OPEN_EXISTING;
    return true;
}

// ---- Files -------------------------------------------------------------------------------------

void file_open(Storage* app, SAData* data, SAReturn* result) {
    File* file = data->fopen.file;
    FS_AccessMode access_mode = data->fopen.access_mode;
    FS_OpenMode open_mode = data->fopen.open_mode;
    StorageData* storage = nullptr;
    result->bool_value = false;
    FS_Error error = select_storage(app, data->fopen.path, data->fopen.thread_id, true, &storage);
    // The conflict test runs before the read-only test, so a path that another handle holds
    // reports FSE_ALREADY_OPEN even on a locked volume.
    if (error == FSE_OK && storage_path_conflicts(storage, app->path_aliased, access_mode)) error = FSE_ALREADY_OPEN;
    if (error == FSE_OK && storage->read_only && !read_only_open_mode(access_mode, &open_mode)) error = FSE_DENIED;
    if (error != FSE_OK) {
        set_file_error(file, error);
        return;
    }
    if (has_write_bit(access_mode)) storage_data_timestamp(storage);
    // Registration comes before the backend open because storage_set_storage_file_data requires an
    // entry for the handle. A failed open does not take the entry out again, so the path stays
    // held until the handle goes through file_close.
    storage_file_add(app, storage, file, app->path_aliased, access_mode);
    result->bool_value = storage->fs_api->file.open(storage, file, drive_path(app, storage), access_mode, open_mode);
}

// Closing a file or a directory: the backend closes it, the registry forgets it (releasing its
// waiters) and the close is announced.
void close_handle(Storage* app, File* file, bool (*close)(StorageData*, File*), StorageEventType event,
                  SAReturn* result) {
    StorageData* storage = storage_of(app, file);
    file->type = FileTypeClosed;
    if (storage == nullptr) {
        result->bool_value = false;
        return;
    }
    // The backend closes first, while the entry still exists and its file_data can be fetched. The
    // entry goes even when the backend reports failure, so a failed close cannot be retried with
    // the same handle. The event is published last, when the registry no longer holds the path.
    result->bool_value = close(storage, file);
    storage_file_remove(storage, file);
    publish(app, event);
}

void file_close(Storage* app, SAData* data, SAReturn* result) {
    close_handle(app, data->file.file, [](StorageData* storage, File* file) { return storage->fs_api->file.close(storage, file); },
                 StorageEventTypeFileClose, result);
}

void file_read(Storage* app, SAData* data, SAReturn* result) {
    File* file = data->fread.file;
    StorageData* storage = storage_of(app, file);
    result->uint16_value =
        storage == nullptr ? 0 : storage->fs_api->file.read(storage, file, data->fread.buffer, data->fread.bytes_to_read);
}

void file_write(Storage* app, SAData* data, SAReturn* result) {
    File* file = data->fwrite.file;
    StorageData* storage = storage_of(app, file);
    result->uint16_value = 0;
    if (storage == nullptr) return;
    // Checked on every write, not just at open, because backup_read_only can lock the volume while
    // a handle opened for writing is still registered.
    if (storage->read_only) {
        set_file_error(file, FSE_DENIED);
        return;
    }
    storage_data_timestamp(storage);
    result->uint16_value = storage->fs_api->file.write(storage, file, data->fwrite.buffer, data->fwrite.bytes_to_write);
}

void file_seek(Storage* app, SAData* data, SAReturn* result) {
    File* file = data->fseek.file;
    StorageData* storage = storage_of(app, file);
    result->bool_value =
        storage != nullptr && storage->fs_api->file.seek(storage, file, data->fseek.offset, data->fseek.from_start);
}

void file_tell(Storage* app, SAData* data, SAReturn* result) {
    StorageData* storage = storage_of(app, data->file.file);
    result->uint64_value = storage == nullptr ? 0 : storage->fs_api->file.tell(storage, data->file.file);
}

// Truncate and sync change the volume, so they follow the write rules.
template <bool (*Operation)(StorageData*, File*)>
void file_change(Storage* app, SAData* data, SAReturn* result) {
    File* file = data->file.file;
    StorageData* storage = storage_of(app, file);
    result->bool_value = false;
    if (storage == nullptr) return;
    // The rule looks at the volume, not at the handle's access mode: on a locked volume sync is
    // refused with FSE_DENIED even for a handle that only reads.
    if (storage->read_only) {
        set_file_error(file, FSE_DENIED);
        return;
    }
    storage_data_timestamp(storage);
    result->bool_value = Operation(storage, file);
}

// file_change needs its operation at compile time, while the backend table is reached through the
// storage at run time; these two wrappers bridge that.
bool backend_truncate(StorageData* storage, File* file) { return storage->fs_api->file.truncate(storage, file); }
bool backend_sync(StorageData* storage, File* file) { return storage->fs_api->file.sync(storage, file); }

void file_size(Storage* app, SAData* data, SAReturn* result) {
    StorageData* storage = storage_of(app, data->file.file);
    result->uint64_value = storage == nullptr ? 0 : storage->fs_api->file.size(storage, data->file.file);
}

void file_eof(Storage* app, SAData* data, SAReturn* result) {
    StorageData* storage = storage_of(app, data->file.file);
    // An unknown handle answers false, so a loop that runs until end of file must also watch the
    // handle's error or a read of zero bytes.
    result->bool_value = storage != nullptr && storage->fs_api->file.eof(storage, data->file.file);
}

// ---- Directories -------------------------------------------------------------------------------

void dir_open(Storage* app, SAData* data, SAReturn* result) {
    File* file = data->dopen.file;
    StorageData* storage = nullptr;
    result->bool_value = false;
    FS_Error error = select_storage(app, data->dopen.path, data->dopen.thread_id, true, &storage);
    // Access 0 differs from FSAM_READ, so every open handle on the same path conflicts, a second
    // listing included. Files open inside the directory do not, since whole paths are compared: an
    // open "/ext/a/b" does not stop a listing of "/ext/a".
    if (error == FSE_OK && storage_path_conflicts(storage, app->path_aliased, static_cast<FS_AccessMode>(0))) {
        error = FSE_ALREADY_OPEN;
    }
    if (error != FSE_OK) {
        set_file_error(file, error);
        return;
    }
    // As in file_open, the entry outlasts a failed backend open. Its access 0 makes
    // common_shutdown pass over it when syncing.
    storage_file_add(app, storage, file, app->path_aliased, static_cast<FS_AccessMode>(0));
    result->bool_value = storage->fs_api->dir.open(storage, file, drive_path(app, storage));
}

void dir_close(Storage* app, SAData* data, SAReturn* result) {
    close_handle(app, data->file.file, [](StorageData* storage, File* file) { return storage->fs_api->dir.close(storage, file); },
                 StorageEventTypeDirClose, result);
}

void dir_read(Storage* app, SAData* data, SAReturn* result) {
    File* file = data->dread.file;
    StorageData* storage = storage_of(app, file);
    result->bool_value = storage != nullptr && storage->fs_api->dir.read(storage, file, data->dread.fileinfo,
                                                                         data->dread.name, data->dread.name_length);
}

void dir_rewind(Storage* app, SAData* data, SAReturn* result) {
    StorageData* storage = storage_of(app, data->file.file);
    result->bool_value = storage != nullptr && storage->fs_api->dir.rewind(storage, data->file.file);
}

// ---- Paths -------------------------------------------------------------------------------------

void common_timestamp(Storage* app, SAData* data, SAReturn* result) {
    StorageData* storage = nullptr;
    // The answer is the stamp of the whole storage, not of the named path, so a write to another
    // file there moves it too. On failure the caller's timestamp stays as it was.
    result->error_value = select_storage(app, data->ctimestamp.path, data->ctimestamp.thread_id, false, &storage);
    if (result->error_value == FSE_OK) *data->ctimestamp.timestamp = storage->timestamp;
}

void common_stat(Storage* app, SAData* data, SAReturn* result) {
    StorageData* storage = nullptr;
    result->error_value = select_storage(app, data->cstat.path, data->cstat.thread_id, false, &storage);
    if (result->error_value != FSE_OK) return;
    result->error_value = storage->fs_api->common.stat(storage, drive_path(app, storage), data->cstat.fileinfo);
}

void common_remove(Storage* app, SAData* data, SAReturn* result) {
    StorageData* storage = nullptr;
    FS_Error error = select_storage(app, data->path.path, data->path.thread_id, false, &storage);
    // The test also covers entries below the path, so a directory cannot be removed while
    // something in it is open: "/ext/a/b.txt" held open blocks the removal of "/ext/a".
    if (error == FSE_OK && storage_path_is_open(storage, dexi_string_get_cstr(app->path_aliased))) {
        error = FSE_ALREADY_OPEN;
    }
    if (error == FSE_OK && storage->read_only) error = FSE_DENIED;
    if (error == FSE_OK) {
        storage_data_timestamp(storage);
        error = storage->fs_api->common.remove(storage, drive_path(app, storage));
    }
    result->error_value = error;
}

void common_mkdir(Storage* app, SAData* data, SAReturn* result) {
    StorageData* storage = nullptr;
    FS_Error error = select_storage(app, data->path.path, data->path.thread_id, true, &storage);
    if (error == FSE_OK && storage->read_only) error = FSE_DENIED;
    if (error == FSE_OK) {
        storage_data_timestamp(storage);
        error = storage->fs_api->common.mkdir(storage, drive_path(app, storage));
    }
    result->error_value = error;
}

void common_fs_info(Storage* app, SAData* data, SAReturn* result) {
    StorageData* storage = nullptr;
    FS_Error error = select_storage(app, data->cfsinfo.fs_path, data->cfsinfo.thread_id, false, &storage);
    if (error == FSE_OK) {
        error = storage->fs_api->common.fs_info(storage, drive_path(app, storage), data->cfsinfo.total_space,
                                                data->cfsinfo.free_space);
        // Reported even when the backend failed to give the sizes, since the flag comes from the
        // storage itself. The pointer may be null if the caller does not want it.
        if (data->cfsinfo.read_only != nullptr) *data->cfsinfo.read_only = storage->read_only;
    }
    result->error_value = error;
}

// Both paths in one storage and in one step; FSE_NOT_IMPLEMENTED tells the caller that the two
// storages differ and the move must go by copy.
void common_rename(Storage* app, SAData* data, SAReturn* result) {
    StorageData* source = nullptr;
    StorageData* target = nullptr;
    // The new path goes first so that the old one is left in app->path_aliased at the end, where
    // drive_path expects it for the rename.
    FS_Error error = select_storage(app, data->crename.new_path, data->crename.thread_id, true, &target);
    DexiString* new_path = dexi_string_alloc_set(app->path_aliased);
    if (error == FSE_OK) error = select_storage(app, data->crename.old_path, data->crename.thread_id, false, &source);
    if (error == FSE_OK && source != target) error = FSE_NOT_IMPLEMENTED;
    // The registry keeps the path each handle was opened with and a rename does not update it, so
    // open handles under the old or the new name block the move.
    if (error == FSE_OK && (storage_path_is_open(source, dexi_string_get_cstr(app->path_aliased)) ||
                            storage_path_is_open(source, dexi_string_get_cstr(new_path)))) {
        error = FSE_ALREADY_OPEN;
    }
    if (error == FSE_OK && source->read_only) error = FSE_DENIED;
    if (error == FSE_OK) {
        storage_data_timestamp(source);
        // drive_path puts the old path into app->path_storage, so the new one needs a string of
        // its own while both are passed to the backend.
        DexiString* new_drive_path = dexi_string_alloc();
        storage_path_to_drive(source, new_path, new_drive_path);
        error = source->fs_api->common.rename(source, drive_path(app, source), dexi_string_get_cstr(new_drive_path));
        dexi_string_free(new_drive_path);
    }
    dexi_string_free(new_path);
    result->error_value = error;
}

void common_resolve_path(Storage* app, SAData* data, SAReturn*) {
    DexiString* path = data->cresolvepath.path;
    const char* text = dexi_string_get_cstr(path);
    // A NUL inside the text would hide the rest of the path from every check.
    if (strlen(text) != dexi_string_size(path)) return;
    // The result goes to the scratch string because text points into path, which must stay intact
    // while it is read. On failure path keeps its old text, and that is the caller's only sign, as
    // no result value is written.
    if (storage_path_prepare(app, text, data->cresolvepath.thread_id, true, app->path_aliased) == FSE_OK) {
        dexi_string_set(path, app->path_aliased);
    }
}

void common_equivalent_path(Storage* app, SAData* data, SAReturn* result) {
    result->bool_value = false;
    if (storage_path_prepare(app, data->cequivpath.path1, data->cequivpath.thread_id, false, app->path_aliased) !=
            FSE_OK ||
        storage_path_prepare(app, data->cequivpath.path2, data->cequivpath.thread_id, false, app->path_storage) !=
            FSE_OK) {
        return;
    }
    const StorageType type = storage_get_type_by_path(app->path_aliased);
    // ST_MAX means that no storage matches and must not be used as an index below. Paths in two
    // different storages do not count as equivalent.
    if (type == ST_MAX || type != storage_get_type_by_path(app->path_storage)) return;
    // The slash makes whole names match, and the cut keeps only the leading part of the second
    // path. With "/ext/a" the first becomes "/ext/a/", 7 characters: "/ext/a/b" is cut to
    // "/ext/a/" and matches, while "/ext/ab" is cut to "/ext/ab" and does not. Equal paths match
    // too.
    if (data->cequivpath.check_subdir) {
        dexi_string_push_back(app->path_aliased, '/');
        dexi_string_push_back(app->path_storage, '/');
        dexi_string_left(app->path_storage, dexi_string_size(app->path_aliased));
    }
    result->bool_value = app->storage[type].fs_api->common.equivalent_path(dexi_string_get_cstr(app->path_aliased),
                                                                           dexi_string_get_cstr(app->path_storage));
}

// ---- Card and volumes --------------------------------------------------------------------------

// The storage that a path names by itself (mounted or not).
FS_Error storage_named(Storage* app, const char* path, DexiThreadId thread_id, StorageData** storage) {
    const FS_Error error = storage_path_prepare(app, path, thread_id, false, app->path_aliased);
    if (error != FSE_OK) return error;
    const StorageType type = storage_get_type_by_path(app->path_aliased);
    if (type == ST_MAX) return FSE_INVALID_NAME;
    *storage = &app->storage[type];
    return FSE_OK;
}

void sd_format(Storage* app, SAData* data, SAReturn* result) {
    StorageData* storage = nullptr;
    FS_Error error = storage_named(app, data->path.path, data->path.thread_id, &storage);
    // Four characters is the length of a bare root such as "/ext" or "/bkp", so only a whole
    // volume can be named; "/ext/a" has 6 and is refused.
    if (error == FSE_OK && dexi_string_size(app->path_aliased) != 4) error = FSE_INVALID_NAME;
    if (error == FSE_OK && storage->read_only) error = FSE_DENIED;
    if (error == FSE_OK) {
        storage_data_timestamp(storage);
        error = storage->fs_api->storage.format(storage);
    }
    result->error_value = error;
}

void sd_make_partitions(Storage* app, SAData* data, SAReturn* result) {
    if (strcmp(data->path.path, "/") != 0) {
        result->error_value = FSE_INVALID_NAME;
        return;
    }
    // One locked volume refuses the whole request, since the call below is not limited to one
    // storage. storage_mount_volumes locks the backup once it is mounted and checked, so that lock
    // must be lifted through backup_read_only first.
    for (auto& storage : app->storage) {
        if (storage.read_only) {
            result->error_value = FSE_DENIED;
            return;
        }
    }
    result->error_value = storage_backend_make_partitions();
    for (auto& storage : app->storage) storage_data_timestamp(&storage);
}

void sd_info(Storage* app, SAData* data, SAReturn* result) {
    StorageData* storage = nullptr;
    FS_Error error = storage_named(app, data->sdinfo.path, data->sdinfo.thread_id, &storage);
    if (error == FSE_OK) {
        // An info query moves the timestamp as well, so a newer stamp does not prove that the
        // contents changed.
        storage_data_timestamp(storage);
        error = storage->fs_api->storage.info(storage, data->sdinfo.info);
    }
    result->error_value = error;
}

void sd_status(Storage* app, SAData* data, SAReturn* result) {
    StorageData* storage = nullptr;
    FS_Error error = storage_named(app, data->path.path, data->path.thread_id, &storage);
    if (error == FSE_OK && storage->status != StorageStatusOK) error = FSE_NOT_READY;
    result->error_value = error;
}

void backup_read_only(Storage* app, SAData* data, SAReturn* result) {
    // Only the flag changes. Handles open for writing stay registered, but file_write and
    // file_change refuse them while it is set; clearing it lets the same handles write again.
    app->storage[ST_BKP].read_only = data->backup_read_only.read_only;
    result->error_value = FSE_OK;
}

void common_shutdown(Storage* app, SAData*, SAReturn* result) {
    for (auto& storage : app->storage) {
        if (storage.read_only) continue;
        for (StorageFile* entry = storage.files; entry != nullptr; entry = entry->next) {
            // The result is ignored, so one failing file does not keep the rest from being synced.
            // Handles stay registered and open; nothing is closed here.
            if (has_write_bit(entry->access_mode)) storage.fs_api->file.sync(&storage, entry->file);
        }
    }
    // Cleared from inside a request: storage_srv still finishes this one and unlocks its sender,
    // then waits at the gate before it takes another message. Requests queued behind it stay
    // unanswered as long as the gate is closed.
    dexi_event_flag_clear(app->shutdown_gate, kStorageShutdownGateOpen);
    dexi_log_print_format(DexiLogLevelInfo, kProcessingTag, "Storage shutdown done");
    result->error_value = FSE_OK;
}

// Filled by command value, so the order of these lines does not matter. The braces null the table
// first: a command without a line here stops at the check in storage_process_message, so a new
// command needs its entry here as well.
constexpr std::array<Handler, StorageCommandCount> kHandlers = [] {
    std::array<Handler, StorageCommandCount> table{};
    table[StorageCommandFileOpen] = file_open;
    table[StorageCommandFileClose] = file_close;
    table[StorageCommandFileRead] = file_read;
    table[StorageCommandFileWrite] = file_write;
    table[StorageCommandFileSeek] = file_seek;
    table[StorageCommandFileTell] = file_tell;
    table[StorageCommandFileTruncate] = file_change<backend_truncate>;
    table[StorageCommandFileSize] = file_size;
    table[StorageCommandFileSync] = file_change<backend_sync>;
    table[StorageCommandFileEof] = file_eof;
    table[StorageCommandDirOpen] = dir_open;
    table[StorageCommandDirClose] = dir_close;
    table[StorageCommandDirRead] = dir_read;
    table[StorageCommandDirRewind] = dir_rewind;
    table[StorageCommandCommonTimestamp] = common_timestamp;
    table[StorageCommandCommonStat] = common_stat;
    table[StorageCommandCommonRemove] = common_remove;
    table[StorageCommandCommonMkDir] = common_mkdir;
    table[StorageCommandCommonFSInfo] = common_fs_info;
    table[StorageCommandSDFormat] = sd_format;
    table[StorageCommandSDMakePartitions] = sd_make_partitions;
    table[StorageCommandSDInfo] = sd_info;
    table[StorageCommandSDStatus] = sd_status;
    table[StorageCommandCommonResolvePath] = common_resolve_path;
    table[StorageCommandCommonEquivalentPath] = common_equivalent_path;
    table[StorageCommandBackupReadOnly] = backup_read_only;
    table[StorageCommandCommonShutdown] = common_shutdown;
    table[StorageCommandCommonRename] = common_rename;
    return table;
}();

}  // namespace

// Handlers call this just before they try a change, so a failed attempt moves the stamp too.
// storage_data_init also calls it, which gives the field a value before the first request.
void storage_data_timestamp(StorageData* storage) { storage->timestamp = dexi_hal_rtc_get_timestamp(); }

void storage_process_message(Storage* app, StorageMessage* message) {
    dexi_check(message->command < kHandlers.size() && kHandlers[message->command] != nullptr);
    // Handlers read and write through the sender's pointers, so data, return_data and the buffers
    // they name must stay valid until storage_srv unlocks the message.
    kHandlers[message->command](app, message->data, message->return_data);
}
