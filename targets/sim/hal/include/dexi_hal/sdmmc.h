// The eMMC host: the card's identity and size, and the file-system layer of its two volumes
// (volume 0 is partition 1, the backup volume; volume 1 is partition 2, the external volume).
// Results use the numbering of the device's file-system library. Called only by the storage
// thread.
#pragma once

#include <cstddef>
#include <cstdint>

// Declares the card's interface at two levels: the card as a whole (start-up, identity,
// partitioning) and its volumes, with their files and directories. Most calls return one of these
// results and hand data back through pointer parameters, so the result is to be checked before the
// data is used. Open calls give out handles that the other file and directory calls take until the
// matching close.
enum DexiHalSdmmcResult : int32_t {
    DexiHalSdmmcResultOk = 0,
    DexiHalSdmmcResultDiskError = 1,
    DexiHalSdmmcResultInternalError = 2,
    DexiHalSdmmcResultNotReady = 3,
    DexiHalSdmmcResultNoFile = 4,
    DexiHalSdmmcResultNoPath = 5,
    DexiHalSdmmcResultInvalidName = 6,
    DexiHalSdmmcResultDenied = 7,
    DexiHalSdmmcResultExist = 8,
    DexiHalSdmmcResultInvalidObject = 9,
    DexiHalSdmmcResultNoFilesystem = 13,
    DexiHalSdmmcResultInvalidParameter = 19,
};

enum DexiHalSdmmcFsType : uint8_t {
    DexiHalSdmmcFsTypeNone = 0,
    DexiHalSdmmcFsTypeFat12 = 1,
    DexiHalSdmmcFsTypeFat16 = 2,
    DexiHalSdmmcFsTypeFat32 = 3,
    DexiHalSdmmcFsTypeExFat = 4,
};

// Open flags (the file-system library's numbering).
constexpr uint8_t kDexiHalSdmmcOpenRead = 0x01;
// Access bits and creation modes share one byte and are combined with OR: writing to a file that
// is always created anew is 0x02 | 0x08 = 0x0A.
constexpr uint8_t kDexiHalSdmmcOpenWrite = 0x02;
constexpr uint8_t kDexiHalSdmmcOpenCreateNew = 0x04;
constexpr uint8_t kDexiHalSdmmcOpenCreateAlways = 0x08;
constexpr uint8_t kDexiHalSdmmcOpenAlways = 0x10;
// Contains the bit of kDexiHalSdmmcOpenAlways (0x30 = 0x20 | 0x10), so a test for append must
// compare both bits; testing for non-zero would also match a plain open-always.
constexpr uint8_t kDexiHalSdmmcOpenAppend = 0x30;

// Counted in sectors, the unit dexi_hal_sdmmc_make_partitions takes: with 512-byte sectors, 524288
// * 512 = 256 MiB.
constexpr uint32_t kDexiHalSdmmcBackupPartitionSectors = 524288;

typedef struct {
    uint8_t manufacturer_id;
    char oem_id[3];
    char product_name[6];
    uint8_t product_revision_major;
    uint8_t product_revision_minor;
    uint32_t product_serial_number;
    uint8_t manufacturing_month;
    uint16_t manufacturing_year;
    // Widen to 64 bits before multiplying by the block size: 8388608 blocks of 512 bytes are
    // exactly 2^32 bytes, which wraps to 0 in 32 bits.
    uint32_t logical_block_count;
    uint32_t logical_block_size;
} DexiHalSdmmcCardInfo;

typedef struct {
    DexiHalSdmmcFsType fs_type;
    uint16_t cluster_sectors;
    uint32_t cluster_count;
    // In clusters, not sectors or bytes: 1000 free clusters of 64 sectors are 64000 sectors.
    uint32_t free_clusters;
    char label[34];
} DexiHalSdmmcVolumeInfo;

typedef struct {
    bool is_directory;
    uint64_t size;
} DexiHalSdmmcEntryInfo;

// Incomplete types: callers can hold only pointers to them, so their layout can change without
// touching the callers.
typedef struct DexiHalSdmmcFile DexiHalSdmmcFile;
typedef struct DexiHalSdmmcDir DexiHalSdmmcDir;

// Gives only success or failure; unlike the volume calls, it has no result code to tell the causes
// apart.
bool dexi_hal_sdmmc_init_card();
bool dexi_hal_sdmmc_get_card_info(DexiHalSdmmcCardInfo* info);

DexiHalSdmmcResult dexi_hal_sdmmc_mount(uint8_t volume);
DexiHalSdmmcResult dexi_hal_sdmmc_volume_info(uint8_t volume, DexiHalSdmmcVolumeInfo* info);
DexiHalSdmmcResult dexi_hal_sdmmc_set_label(uint8_t volume, const char* label);
// exfat_only: the layout that partitioning writes; otherwise any FAT type that suits the volume.
DexiHalSdmmcResult dexi_hal_sdmmc_format(uint8_t volume, bool exfat_only);
DexiHalSdmmcResult dexi_hal_sdmmc_make_partitions(uint32_t backup_sectors);

DexiHalSdmmcResult dexi_hal_sdmmc_file_open(uint8_t volume, const char* path, uint8_t flags,
                                            DexiHalSdmmcFile** file);
DexiHalSdmmcResult dexi_hal_sdmmc_file_close(DexiHalSdmmcFile* file);
// The byte count comes back in `done`, apart from the result, so compare it with `size` as well as
// checking the result.
DexiHalSdmmcResult dexi_hal_sdmmc_file_read(DexiHalSdmmcFile* file, void* buffer, size_t size,
                                            size_t* done);
DexiHalSdmmcResult dexi_hal_sdmmc_file_write(DexiHalSdmmcFile* file, const void* buffer,
                                             size_t size, size_t* done);
// Positions and sizes are 64-bit because exFAT files can pass 4 GiB; keeping them in 32 bits would
// wrap.
DexiHalSdmmcResult dexi_hal_sdmmc_file_seek(DexiHalSdmmcFile* file, uint64_t position);
uint64_t dexi_hal_sdmmc_file_tell(DexiHalSdmmcFile* file);
uint64_t dexi_hal_sdmmc_file_size(DexiHalSdmmcFile* file);
// Takes no length: the cut is made at the file's current position, so seek there first.
DexiHalSdmmcResult dexi_hal_sdmmc_file_truncate(DexiHalSdmmcFile* file);
DexiHalSdmmcResult dexi_hal_sdmmc_file_sync(DexiHalSdmmcFile* file);

DexiHalSdmmcResult dexi_hal_sdmmc_dir_open(uint8_t volume, const char* path,
                                           DexiHalSdmmcDir** dir);
DexiHalSdmmcResult dexi_hal_sdmmc_dir_close(DexiHalSdmmcDir* dir);
// An empty name marks the end of the directory.
DexiHalSdmmcResult dexi_hal_sdmmc_dir_read(DexiHalSdmmcDir* dir, char* name, size_t name_size,
                                           DexiHalSdmmcEntryInfo* info);
DexiHalSdmmcResult dexi_hal_sdmmc_dir_rewind(DexiHalSdmmcDir* dir);

DexiHalSdmmcResult dexi_hal_sdmmc_stat(uint8_t volume, const char* path,
                                       DexiHalSdmmcEntryInfo* info);
DexiHalSdmmcResult dexi_hal_sdmmc_remove(uint8_t volume, const char* path);
DexiHalSdmmcResult dexi_hal_sdmmc_mkdir(uint8_t volume, const char* path);
// One step: an existing target file is replaced atomically.
DexiHalSdmmcResult dexi_hal_sdmmc_rename(uint8_t volume, const char* old_path,
                                         const char* new_path);
