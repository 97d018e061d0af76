// The eMMC host over the card model. The model answers at the file-system level, so this layer
// only converts types; the handles the firmware holds are the model's own objects.
#include "dexi_hal/sdmmc.h"

#include <cstring>

#include "dexi/core/check.h"
#include "dexi/core/kernel.h"
#include "models/emmc.h"

namespace {

// Forwards each card, volume, file and directory call to the card model and turns the answer into
// the HAL's types. Results are cast by number, so the two result enums must keep the same values
// in the same order of meaning. Opening a file or directory yields the model's own pointer under a
// HAL type, and later calls cast it back. Where a call fills a structure, the model writes to a
// local one first and the fields are copied over.
DexiHalSdmmcResult result_of(EmmcResult result) { return static_cast<DexiHalSdmmcResult>(result); }

// The HAL's handle types are opaque names for the model's objects.
EmmcFile* model(DexiHalSdmmcFile* file) { return reinterpret_cast<EmmcFile*>(file); }
// The overload is picked by the handle's type, so a file handle cannot reach a directory call. The
// cast checks nothing at run time: the pointer must come from the matching open call.
EmmcDir* model(DexiHalSdmmcDir* dir) { return reinterpret_cast<EmmcDir*>(dir); }

// Stops the firmware when called from an interrupt or with interrupts masked. Card start-up is the
// caller of this check.
void check_thread_context() { dexi_check(!dexi_kernel_is_irq_or_masked()); }

}  // namespace

bool dexi_hal_sdmmc_init_card() {
    check_thread_context();
    return emmc_init();
}

bool dexi_hal_sdmmc_get_card_info(DexiHalSdmmcCardInfo* info) {
    dexi_check(info != nullptr);
    const EmmcIdentity identity = emmc_identity();
    *info = DexiHalSdmmcCardInfo{};
    info->manufacturer_id = identity.manufacturer_id;
    // The length is that of the destination, so the model's array must be at least as long; the
    // same holds for the product name.
    std::memcpy(info->oem_id, identity.oem_id, sizeof info->oem_id);
    std::memcpy(info->product_name, identity.product_name, sizeof info->product_name);
    info->product_revision_major = identity.revision_major;
    info->product_revision_minor = identity.revision_minor;
    info->product_serial_number = identity.serial_number;
    info->manufacturing_month = identity.manufacturing_month;
    info->manufacturing_year = identity.manufacturing_year;
    info->logical_block_count = identity.block_count;
    info->logical_block_size = identity.block_size;
    // A block count of 0 means no usable card. The structure is filled in either case, so the
    // return value decides whether it counts.
    return identity.block_count != 0;
}

DexiHalSdmmcResult dexi_hal_sdmmc_mount(uint8_t volume) { return result_of(emmc_volume_mount(volume)); }

DexiHalSdmmcResult dexi_hal_sdmmc_volume_info(uint8_t volume, DexiHalSdmmcVolumeInfo* info) {
    dexi_check(info != nullptr);
    // Starts at zero, so a field the model leaves alone on failure reaches the caller as 0 and not
    // as stale memory.
    EmmcVolumeSpace space{};
    const EmmcResult result = emmc_volume_space(volume, &space);
    *info = DexiHalSdmmcVolumeInfo{};
    // Cast by number like the results, so the file system types must be numbered alike on both
    // sides.
    info->fs_type = static_cast<DexiHalSdmmcFsType>(space.fs_type);
    info->cluster_sectors = space.cluster_sectors;
    info->cluster_count = space.cluster_count;
    info->free_clusters = space.free_clusters;
    std::memcpy(info->label, space.label, sizeof info->label);
    // The fields are copied before the result is returned, whether or not the query worked; check
    // the result before using them.
    return result_of(result);
}

DexiHalSdmmcResult dexi_hal_sdmmc_set_label(uint8_t volume, const char* label) {
    return result_of(emmc_volume_set_label(volume, label));
}

DexiHalSdmmcResult dexi_hal_sdmmc_format(uint8_t volume, bool exfat_only) {
    // Without the exFAT demand the choice of format is left to the model.
    return result_of(emmc_volume_format(volume, exfat_only ? EmmcFormat::ExFat : EmmcFormat::Any));
}

DexiHalSdmmcResult dexi_hal_sdmmc_make_partitions(uint32_t backup_sectors) {
    return result_of(emmc_make_partitions(backup_sectors));
}

DexiHalSdmmcResult dexi_hal_sdmmc_file_open(uint8_t volume, const char* path, uint8_t flags,
                                            DexiHalSdmmcFile** file) {
    dexi_check(file != nullptr);
    // Starts as null, so if the model opens nothing and leaves it alone, the caller gets a null
    // handle and not an old pointer.
    EmmcFile* opened = nullptr;
    const EmmcResult result = emmc_file_open(volume, path, flags, &opened);
    *file = reinterpret_cast<DexiHalSdmmcFile*>(opened);
    // The handle has been written by now even on failure, so whatever the caller's variable held
    // before is gone.
    return result_of(result);
}

// No wrapper exists around the model's object, so nothing is left to free here after the close.
DexiHalSdmmcResult dexi_hal_sdmmc_file_close(DexiHalSdmmcFile* file) { return result_of(emmc_file_close(model(file))); }

DexiHalSdmmcResult dexi_hal_sdmmc_file_read(DexiHalSdmmcFile* file, void* buffer, size_t size, size_t* done) {
    // `done` goes straight to the model, which reports the byte count through it; the write below
    // does the same.
    return result_of(emmc_file_read(model(file), buffer, size, done));
}

DexiHalSdmmcResult dexi_hal_sdmmc_file_write(DexiHalSdmmcFile* file, const void* buffer, size_t size,
                                             size_t* done) {
    return result_of(emmc_file_write(model(file), buffer, size, done));
}

DexiHalSdmmcResult dexi_hal_sdmmc_file_seek(DexiHalSdmmcFile* file, uint64_t position) {
    return result_of(emmc_file_seek(model(file), position));
}

// Position and size come back as plain 64-bit numbers, with no result code beside them.
uint64_t dexi_hal_sdmmc_file_tell(DexiHalSdmmcFile* file) { return emmc_file_tell(model(file)); }
uint64_t dexi_hal_sdmmc_file_size(DexiHalSdmmcFile* file) { return emmc_file_size(model(file)); }

DexiHalSdmmcResult dexi_hal_sdmmc_file_truncate(DexiHalSdmmcFile* file) {
    // Takes no length; the model gets only the file.
    return result_of(emmc_file_truncate(model(file)));
}

DexiHalSdmmcResult dexi_hal_sdmmc_file_sync(DexiHalSdmmcFile* file) { return result_of(emmc_file_sync(model(file))); }

DexiHalSdmmcResult dexi_hal_sdmmc_dir_open(uint8_t volume, const char* path, DexiHalSdmmcDir** dir) {
    dexi_check(dir != nullptr);
    // Same pattern as opening a file: null at first, then handed out whatever the result.
    EmmcDir* opened = nullptr;
    const EmmcResult result = emmc_dir_open(volume, path, &opened);
    *dir = reinterpret_cast<DexiHalSdmmcDir*>(opened);
    return result_of(result);
}

DexiHalSdmmcResult dexi_hal_sdmmc_dir_close(DexiHalSdmmcDir* dir) { return result_of(emmc_dir_close(model(dir))); }

DexiHalSdmmcResult dexi_hal_sdmmc_dir_read(DexiHalSdmmcDir* dir, char* name, size_t name_size,
                                           DexiHalSdmmcEntryInfo* info) {
    dexi_check(info != nullptr);
    EmmcEntryInfo entry{};
    // The name goes directly into the caller's buffer, bounded by `name_size`; only the directory
    // mark and the size pass through the local entry.
    const EmmcResult result = emmc_dir_read(model(dir), name, name_size, &entry);
    *info = DexiHalSdmmcEntryInfo{entry.is_directory, entry.size};
    return result_of(result);
}

DexiHalSdmmcResult dexi_hal_sdmmc_dir_rewind(DexiHalSdmmcDir* dir) { return result_of(emmc_dir_rewind(model(dir))); }

DexiHalSdmmcResult dexi_hal_sdmmc_stat(uint8_t volume, const char* path, DexiHalSdmmcEntryInfo* info) {
    dexi_check(info != nullptr);
    // Zeroed first, so a path that is not found gives "not a directory, size 0" if the model
    // writes nothing. The result tells this apart from an empty file.
    EmmcEntryInfo entry{};
    const EmmcResult result = emmc_stat(volume, path, &entry);
    *info = DexiHalSdmmcEntryInfo{entry.is_directory, entry.size};
    return result_of(result);
}

DexiHalSdmmcResult dexi_hal_sdmmc_remove(uint8_t volume, const char* path) {
    return result_of(emmc_remove(volume, path));
}

DexiHalSdmmcResult dexi_hal_sdmmc_mkdir(uint8_t volume, const char* path) {
    return result_of(emmc_mkdir(volume, path));
}

DexiHalSdmmcResult dexi_hal_sdmmc_rename(uint8_t volume, const char* old_path, const char* new_path) {
    // One volume number covers both paths, so a rename cannot name a second volume.
    return result_of(emmc_rename(volume, old_path, new_path));
}
