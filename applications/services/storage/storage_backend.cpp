// The file-system backend of both storages, over the eMMC host's volume layer. It takes drive
// paths ("0:/..." for the backup volume, "1:/..." for the external one), keeps the host's handle
// in the registry entry, and maps the host's results (numbered as the device's file-system library
// numbers them) to FS_Error, keeping the raw code on the handle. Storage thread only.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "dexi/core/check.h"
#include "dexi/core/log.h"
#include "dexi_hal/sdmmc.h"
#include "storage/storage_i.h"

namespace {

// Turns the storage service's generic file, directory, entry and volume operations into calls on
// the host's volume layer. storage_backend_attach binds a StorageData to one drive and to the
// kBackend function table, so it has to run before anything is called through that table. Handle
// operations fetch the host handle left by the matching open and record their outcome on the File,
// whereas path operations return the mapped error and drop the raw code. Mounting, unmounting and
// formatting also move storage->status. The card functions at the end work on the whole card and
// take no StorageData.
constexpr const char kExtTag[] = "StorageExt";
// Written to the volume after a format. FAT labels hold at most 11 characters; this one uses 8.
constexpr const char kVolumeLabel[] = "Orvex SD";
// Room for a 255-character name and its terminator. dir_read puts a buffer of this size on the
// stack.
constexpr size_t kNameBufferSize = 256;

// "1:/a/b" names "/a/b" on drive 1.
const char* volume_path(const char* drive_path) {
    // Index 1 is read only once index 0 is known not to be the terminator, so an empty string is
    // never read past its end. The drive digit itself is dropped, not compared: callers take the
    // drive from storage->data.drive, so the path must already belong to that storage.
    dexi_check(drive_path != nullptr && drive_path[0] != '\0' && drive_path[1] == ':');
    return drive_path + 2;
}

// Sets both error fields together, so the mapped error and the raw code describe the same
// operation. Returning the mapped error lets callers end with a comparison to FSE_OK.
FS_Error set_result(File* file, DexiHalSdmmcResult result) {
    file->internal_error_id = result;
    file->error_id = storage_backend_map_result(result);
    return file->error_id;
}

// The stored pointer carries no type of its own. This cast is right only for a File opened by
// file_open, just as dir_handle's is right only after dir_open. The result is null after a failed
// open or after a close, which is why callers test it.
DexiHalSdmmcFile* file_handle(StorageData* storage, File* file) {
    return static_cast<DexiHalSdmmcFile*>(storage_get_storage_file_data(file, storage));
}

DexiHalSdmmcDir* dir_handle(StorageData* storage, File* file) {
    return static_cast<DexiHalSdmmcDir*>(storage_get_storage_file_data(file, storage));
}

uint8_t open_flags(FS_AccessMode access_mode, FS_OpenMode open_mode) {
    // The access bits pass through without translation, so the read and write bits of
    // FS_AccessMode must have the same values as the host's flags. Other bits are masked off.
    uint8_t flags = access_mode & (kDexiHalSdmmcOpenRead | kDexiHalSdmmcOpenWrite);
    switch (open_mode) {
        case FSOM_OPEN_ALWAYS: flags |= kDexiHalSdmmcOpenAlways; break;
        case FSOM_OPEN_APPEND: flags |= kDexiHalSdmmcOpenAppend; break;
        case FSOM_CREATE_NEW: flags |= kDexiHalSdmmcOpenCreateNew; break;
        case FSOM_CREATE_ALWAYS: flags |= kDexiHalSdmmcOpenCreateAlways; break;
        // Opening an existing file is what the host does with no creation flag, so nothing is
        // added.
        case FSOM_OPEN_EXISTING: break;
    }
    return flags;
}

// ---- Files -------------------------------------------------------------------------------------

bool file_open(StorageData* storage, File* file, const char* path, FS_AccessMode access_mode,
               FS_OpenMode open_mode) {
    DexiHalSdmmcFile* handle = nullptr;
    const DexiHalSdmmcResult result = dexi_hal_sdmmc_file_open(storage->data.drive, volume_path(path),
                                                               open_flags(access_mode, open_mode), &handle);
    // Stored whatever the result, so after a failure the entry holds null and later operations on
    // the File report an invalid object.
    storage_set_storage_file_data(file, handle, storage);
    return set_result(file, result) == FSE_OK;
}

bool file_close(StorageData* storage, File* file) {
    DexiHalSdmmcFile* handle = file_handle(storage, file);
    // An open that failed left no host handle behind; closing it is still a success.
    const DexiHalSdmmcResult result = handle != nullptr ? dexi_hal_sdmmc_file_close(handle) : DexiHalSdmmcResultOk;
    // Cleared even when the host reports a failed close, so the same host handle cannot be used or
    // closed a second time.
    storage_set_storage_file_data(file, nullptr, storage);
    return set_result(file, result) == FSE_OK;
}

uint16_t file_read(StorageData* storage, File* file, void* buffer, uint16_t size) {
    // Stays 0 when there is no handle, so the caller gets a count of 0 together with an error on
    // the File. A count up to `size` fits the 16-bit return value.
    size_t done = 0;
    DexiHalSdmmcFile* handle = file_handle(storage, file);
    set_result(file, handle == nullptr ? DexiHalSdmmcResultInvalidObject
                                       : dexi_hal_sdmmc_file_read(handle, buffer, size, &done));
    return static_cast<uint16_t>(done);
}

uint16_t file_write(StorageData* storage, File* file, const void* buffer, uint16_t size) {
    size_t done = 0;
    DexiHalSdmmcFile* handle = file_handle(storage, file);
    set_result(file, handle == nullptr ? DexiHalSdmmcResultInvalidObject
                                       : dexi_hal_sdmmc_file_write(handle, buffer, size, &done));
    return static_cast<uint16_t>(done);
}

bool file_seek(StorageData* storage, File* file, uint32_t offset, bool from_start) {
    DexiHalSdmmcFile* handle = file_handle(storage, file);
    // The comparison is false here: an invalid object maps to FSE_INVALID_PARAMETER. Writing it
    // this way records the error and returns failure in one step.
    if (handle == nullptr) return set_result(file, DexiHalSdmmcResultInvalidObject) == FSE_OK;
    // The offset is unsigned, so a relative seek only moves forward: at position 100 an offset of
    // 20 gives 120. To go back, seek from the start.
    const uint64_t position = from_start ? offset : dexi_hal_sdmmc_file_tell(handle) + offset;
    return set_result(file, dexi_hal_sdmmc_file_seek(handle, position)) == FSE_OK;
}

uint64_t file_tell(StorageData* storage, File* file) {
    DexiHalSdmmcFile* handle = file_handle(storage, file);
    // Position 0 is also a valid answer, so the error on the File is what tells it from a missing
    // handle. file_size follows the same rule.
    set_result(file, handle != nullptr ? DexiHalSdmmcResultOk : DexiHalSdmmcResultInvalidObject);
    return handle != nullptr ? dexi_hal_sdmmc_file_tell(handle) : 0;
}

bool file_truncate(StorageData* storage, File* file) {
    DexiHalSdmmcFile* handle = file_handle(storage, file);
    return set_result(file, handle != nullptr ? dexi_hal_sdmmc_file_truncate(handle)
                                              : DexiHalSdmmcResultInvalidObject) == FSE_OK;
}

uint64_t file_size(StorageData* storage, File* file) {
    DexiHalSdmmcFile* handle = file_handle(storage, file);
    set_result(file, handle != nullptr ? DexiHalSdmmcResultOk : DexiHalSdmmcResultInvalidObject);
    return handle != nullptr ? dexi_hal_sdmmc_file_size(handle) : 0;
}

bool file_sync(StorageData* storage, File* file) {
    DexiHalSdmmcFile* handle = file_handle(storage, file);
    return set_result(file, handle != nullptr ? dexi_hal_sdmmc_file_sync(handle)
                                              : DexiHalSdmmcResultInvalidObject) == FSE_OK;
}

bool file_eof(StorageData* storage, File* file) {
    DexiHalSdmmcFile* handle = file_handle(storage, file);
    set_result(file, handle != nullptr ? DexiHalSdmmcResultOk : DexiHalSdmmcResultInvalidObject);
    // An empty file is at its end straight after opening, since 0 equals 0. A missing handle also
    // gives false, but with an error set.
    return handle != nullptr && dexi_hal_sdmmc_file_tell(handle) == dexi_hal_sdmmc_file_size(handle);
}

// ---- Directories -------------------------------------------------------------------------------

bool dir_open(StorageData* storage, File* file, const char* path) {
    DexiHalSdmmcDir* handle = nullptr;
    const DexiHalSdmmcResult result = dexi_hal_sdmmc_dir_open(storage->data.drive, volume_path(path), &handle);
    storage_set_storage_file_data(file, handle, storage);
    return set_result(file, result) == FSE_OK;
}

bool dir_close(StorageData* storage, File* file) {
    DexiHalSdmmcDir* handle = dir_handle(storage, file);
    const DexiHalSdmmcResult result = handle != nullptr ? dexi_hal_sdmmc_dir_close(handle) : DexiHalSdmmcResultOk;
    storage_set_storage_file_data(file, nullptr, storage);
    return set_result(file, result) == FSE_OK;
}

// Gives one entry per call and false both at the end and on failure; the File's error tells them
// apart. `fileinfo` and `name` may each be null, and the entry is consumed all the same.
bool dir_read(StorageData* storage, File* file, FileInfo* fileinfo, char* name, uint16_t name_length) {
    DexiHalSdmmcDir* handle = dir_handle(storage, file);
    if (handle == nullptr) return set_result(file, DexiHalSdmmcResultInvalidObject) == FSE_OK;
    char entry_name[kNameBufferSize] = {};
    DexiHalSdmmcEntryInfo entry{};
    if (set_result(file, dexi_hal_sdmmc_dir_read(handle, entry_name, sizeof entry_name, &entry)) != FSE_OK) {
        return false;
    }
    // The host marks the end of a directory by success with an empty name. Only error_id is
    // changed to FSE_NOT_EXIST, while the raw code stays Ok. storage_simply_remove_recursive
    // depends on this value to know that a listing ran to its end.
    if (entry_name[0] == '\0') {
        file->error_id = FSE_NOT_EXIST;
        return false;
    }
    if (fileinfo != nullptr) {
        fileinfo->flags = entry.is_directory ? FSF_DIRECTORY : 0;
        fileinfo->size = entry.size;
    }
    // A name longer than the caller's buffer is cut but still terminated: with name_length 5,
    // "notes.txt" becomes "note".
    if (name != nullptr && name_length > 0) snprintf(name, name_length, "%s", entry_name);
    return true;
}

bool dir_rewind(StorageData* storage, File* file) {
    DexiHalSdmmcDir* handle = dir_handle(storage, file);
    return set_result(file, handle != nullptr ? dexi_hal_sdmmc_dir_rewind(handle)
                                              : DexiHalSdmmcResultInvalidObject) == FSE_OK;
}

// ---- Entries -----------------------------------------------------------------------------------

FS_Error common_stat(StorageData* storage, const char* path, FileInfo* fileinfo) {
    DexiHalSdmmcEntryInfo entry{};
    const FS_Error error =
        storage_backend_map_result(dexi_hal_sdmmc_stat(storage->data.drive, volume_path(path), &entry));
    // `fileinfo` is left untouched on failure, and may be null when only the entry's existence
    // matters.
    if (error == FSE_OK && fileinfo != nullptr) {
        fileinfo->flags = entry.is_directory ? FSF_DIRECTORY : 0;
        fileinfo->size = entry.size;
    }
    return error;
}

FS_Error common_remove(StorageData* storage, const char* path) {
    return storage_backend_map_result(dexi_hal_sdmmc_remove(storage->data.drive, volume_path(path)));
}

FS_Error common_mkdir(StorageData* storage, const char* path) {
    return storage_backend_map_result(dexi_hal_sdmmc_mkdir(storage->data.drive, volume_path(path)));
}

// The path goes unused because the figures are for the whole volume. Either output may be null,
// and neither is written on failure.
FS_Error common_fs_info(StorageData* storage, const char*, uint64_t* total_space, uint64_t* free_space) {
    DexiHalSdmmcVolumeInfo info{};
    const FS_Error error = storage_backend_map_result(dexi_hal_sdmmc_volume_info(storage->data.drive, &info));
    if (error != FSE_OK) return error;
    // Widened to 64 bits before multiplying. With 64 sectors a cluster is 32768 bytes, and 1000000
    // of them make 32768000000 bytes, well beyond 32 bits.
    const uint64_t cluster_bytes = uint64_t{info.cluster_sectors} * 512;
    if (total_space != nullptr) *total_space = uint64_t{info.cluster_count} * cluster_bytes;
    if (free_space != nullptr) *free_space = uint64_t{info.free_clusters} * cluster_bytes;
    return FSE_OK;
}

// Ignores case, so "1:/Apps" and "1:/apps" are the same path. It compares whole strings and does
// not recognise one path lying inside another.
bool common_equivalent_path(const char* path1, const char* path2) { return strcasecmp(path1, path2) == 0; }

// Both drive prefixes are stripped and one drive is used for both names, so old and new path must
// be on this storage. Moves between storages are built from a copy and a remove instead.
FS_Error common_rename(StorageData* storage, const char* old_path, const char* new_path) {
    return storage_backend_map_result(
        dexi_hal_sdmmc_rename(storage->data.drive, volume_path(old_path), volume_path(new_path)));
}

// ---- Volumes -----------------------------------------------------------------------------------

FS_Error storage_mount(StorageData* storage) {
    const DexiHalSdmmcResult result = dexi_hal_sdmmc_mount(storage->data.drive);
    if (result == DexiHalSdmmcResultOk) {
        storage->status = StorageStatusOK;
    } else {
        // A card that answers but has no file system is kept apart from other mount failures,
        // although the status is the only place in StorageData where this shows.
        storage->status = result == DexiHalSdmmcResultNoFilesystem ? StorageStatusNoFS : StorageStatusNotMounted;
    }
    return storage_backend_map_result(result);
}

// Only the status changes; the host is not called, so this cannot fail.
FS_Error storage_unmount(StorageData* storage) {
    storage->status = StorageStatusNotReady;
    return FSE_OK;
}

// The status follows the progress: not accessible while formatting, no file system until the label
// is written, not mounted until storage_mount sets the final value. A failing step returns at once
// and leaves the status of the stage it reached.
FS_Error storage_format(StorageData* storage) {
    storage->status = StorageStatusNotAccessible;
    FS_Error error = storage_backend_map_result(dexi_hal_sdmmc_format(storage->data.drive, false));
    if (error != FSE_OK) return error;
    storage->status = StorageStatusNoFS;
    error = storage_backend_map_result(dexi_hal_sdmmc_set_label(storage->data.drive, kVolumeLabel));
    if (error != FSE_OK) return error;
    storage->status = StorageStatusNotMounted;
    return storage_mount(storage);
}

// Volume and card details are gathered independently. If the volume cannot be read, its fields
// stay zero, but the sector size and the card's identity are still filled in, and the volume's
// error is returned.
FS_Error storage_info(StorageData* storage, SDInfo* info) {
    *info = SDInfo{};
    DexiHalSdmmcVolumeInfo volume{};
    const FS_Error error = storage_backend_map_result(dexi_hal_sdmmc_volume_info(storage->data.drive, &volume));
    if (error == FSE_OK) {
        const uint64_t data_sectors = uint64_t{volume.cluster_count} * volume.cluster_sectors;
        const uint64_t free_sectors = uint64_t{volume.free_clusters} * volume.cluster_sectors;
        info->fs_type = static_cast<SDFsType>(volume.fs_type);
        // Half the number of 512-byte sectors is the size in KiB. Dividing first rounds down to a
        // multiple of 512 KiB: 1000000 sectors give 976 * 512 = 499712.
        info->kb_total = static_cast<uint32_t>(data_sectors / 1024 * 512);
        info->kb_free = static_cast<uint32_t>(free_sectors / 1024 * 512);
        info->cluster_size = volume.cluster_sectors;
        snprintf(info->label, sizeof info->label, "%s", volume.label);
    }
    info->sector_size = 512;
    DexiHalSdmmcCardInfo card{};
    if (dexi_hal_sdmmc_get_card_info(&card)) {
        info->manufacturer_id = card.manufacturer_id;
        memcpy(info->oem_id, card.oem_id, sizeof info->oem_id);
        memcpy(info->product_name, card.product_name, sizeof info->product_name);
        info->product_revision_major = card.product_revision_major;
        info->product_revision_minor = card.product_revision_minor;
        info->product_serial_number = card.product_serial_number;
        info->manufacturing_month = card.manufacturing_month;
        info->manufacturing_year = card.manufacturing_year;
    }
    return error;
}

const char* storage_prefix(StorageData* storage) { return storage->data.prefix; }

// The initialisers inside each group are positional, so their order must follow the members of
// FS_Api.
const FS_Api kBackend = {
    .file = {file_open, file_close, file_read, file_write, file_seek, file_tell, file_truncate, file_size,
             file_sync, file_eof},
    .dir = {dir_open, dir_close, dir_read, dir_rewind},
    .common = {common_stat, common_remove, common_mkdir, common_fs_info, common_equivalent_path, common_rename},
    .storage = {storage_mount, storage_unmount, storage_format, storage_info, storage_prefix},
};

}  // namespace

void storage_backend_attach(StorageData* storage, uint8_t drive) {
    storage->fs_api = &kBackend;
    storage->data.drive = drive;
    // The prefix has room for a single digit. Drive 1 gives "1:/", which takes all four bytes
    // written below, terminator included.
    dexi_check(drive <= 9);
    storage->data.prefix[0] = static_cast<char>('0' + drive);
    storage->data.prefix[1] = ':';
    storage->data.prefix[2] = '/';
    storage->data.prefix[3] = '\0';
}

int32_t storage_backend_init_card(void) {
    return dexi_hal_sdmmc_init_card() ? DexiHalSdmmcResultOk : DexiHalSdmmcResultDiskError;
}

// Lays out the card anew, then formats the backup volume and the external one. The first failure
// ends it, leaving the later steps undone. It mounts nothing and changes no storage status.
FS_Error storage_backend_make_partitions(void) {
    DexiHalSdmmcCardInfo card{};
    // Asked first so that a card that does not answer is reported before anything is written to
    // it.
    if (!dexi_hal_sdmmc_get_card_info(&card)) {
        dexi_log_print_format(DexiLogLevelError, kExtTag, "disk_ioctl failed: %d", DexiHalSdmmcResultDiskError);
        return FSE_INTERNAL;
    }
    DexiHalSdmmcResult result = dexi_hal_sdmmc_make_partitions(kDexiHalSdmmcBackupPartitionSectors);
    if (result != DexiHalSdmmcResultOk) {
        dexi_log_print_format(DexiLogLevelError, kExtTag, "f_fdisk failed: %d", result);
        return storage_backend_map_result(result);
    }
    result = dexi_hal_sdmmc_format(0, true);
    if (result != DexiHalSdmmcResultOk) {
        dexi_log_print_format(DexiLogLevelError, kExtTag, "f_mkfs \"0:/\" failed: %d", result);
        return storage_backend_map_result(result);
    }
    result = dexi_hal_sdmmc_format(1, true);
    if (result != DexiHalSdmmcResultOk) {
        dexi_log_print_format(DexiLogLevelError, kExtTag, "f_mkfs \"1:/\" failed: %d", result);
        return storage_backend_map_result(result);
    }
    return FSE_OK;
}

// Several raw codes share one FS_Error, so the mapping cannot be reversed; a missing file, a
// missing path and a missing file system all become FSE_NOT_EXIST. Disk errors and any code not
// listed become FSE_INTERNAL.
FS_Error storage_backend_map_result(int32_t result) {
    switch (result) {
        case DexiHalSdmmcResultOk: return FSE_OK;
        case DexiHalSdmmcResultNotReady: return FSE_NOT_READY;
        case DexiHalSdmmcResultNoFile:
        case DexiHalSdmmcResultNoPath:
        case DexiHalSdmmcResultNoFilesystem: return FSE_NOT_EXIST;
        case DexiHalSdmmcResultInvalidName: return FSE_INVALID_NAME;
        case DexiHalSdmmcResultDenied: return FSE_DENIED;
        case DexiHalSdmmcResultExist: return FSE_EXIST;
        case DexiHalSdmmcResultInvalidObject:
        case DexiHalSdmmcResultInvalidParameter: return FSE_INVALID_PARAMETER;
        default: return FSE_INTERNAL;
    }
}
