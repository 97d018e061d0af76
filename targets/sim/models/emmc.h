// The eMMC card of the simulated board: a card of a configured capacity with an MBR of two
// partitions, each holding one file system. Partition 1 (the backup volume) lives in the data
// folder's "bkp/" directory, partition 2 (the external volume) in "ext/"; a missing directory is
// a partition without a file system. The partition table, the file system types and the volume
// labels are kept in "emmc.cfg" beside them, so they survive a reset as the card's own data does.
//
// The model answers at the file-system level (the layer that sits on the blocks on the device):
// names compare without regard to ASCII letter case, and no path leaves its volume's directory.
// Results use the numbering of the device's file-system library. Any host thread may call it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum class EmmcResult : int32_t {
    Ok = 0,
    DiskError = 1,
    InternalError = 2,
    NotReady = 3,
    NoFile = 4,
    NoPath = 5,
    InvalidName = 6,
    Denied = 7,
    Exist = 8,
    InvalidObject = 9,
    NoFilesystem = 13,
    InvalidParameter = 19,
};

enum class EmmcFsType : uint8_t { None = 0, Fat12 = 1, Fat16 = 2, Fat32 = 3, ExFat = 4 };

// What a format may choose from: any FAT type that suits the volume, or exFAT only.
enum class EmmcFormat : uint8_t { Any, ExFat };

constexpr uint32_t kEmmcSectorSize = 512;
constexpr int kEmmcVolumeCount = 2;  // 0: backup (partition 1), 1: external (partition 2)
// The partition table that the device writes: a 256 MiB backup partition, the rest external.
constexpr uint32_t kEmmcBackupPartitionSectors = 524288;
// A new card when nothing else is configured: 8 GiB.
constexpr uint64_t kEmmcDefaultCapacityBytes = 8ull << 30;

struct EmmcIdentity {
    uint8_t manufacturer_id;
    char oem_id[3];
    char product_name[6];
    uint8_t revision_major;
    uint8_t revision_minor;
    uint32_t serial_number;
    uint8_t manufacturing_month;
    uint16_t manufacturing_year;
    uint32_t block_count;
    uint32_t block_size;
};

struct EmmcVolumeSpace {
    EmmcFsType fs_type;
    uint16_t cluster_sectors;
    uint32_t cluster_count;
    uint32_t free_clusters;
    char label[34];
};

struct EmmcEntryInfo {
    bool is_directory;
    uint64_t size;
};

struct EmmcFile;
struct EmmcDir;

// Open flags as the device's file-system library numbers them.
constexpr uint8_t kEmmcOpenRead = 0x01;
constexpr uint8_t kEmmcOpenWrite = 0x02;
constexpr uint8_t kEmmcOpenCreateNew = 0x04;
constexpr uint8_t kEmmcOpenCreateAlways = 0x08;
constexpr uint8_t kEmmcOpenAlways = 0x10;
constexpr uint8_t kEmmcOpenAppend = 0x30;

// ---- Set-up (tests and the simulator program) --------------------------------------------------

// Capacity of a card that is created new (a data folder without a card yet). Before emmc_init.
void emmc_set_capacity(uint64_t bytes);
// Rewrites the partition table of the card in the current data folder as an older device left it
// (the partitions keep their contents). For tests of the start-up checks.
void emmc_set_backup_partition_sectors(uint32_t sectors);

// ---- Faults (tests and the simulator's options) ------------------------------------------------
// File writes are numbered from 1 since the process started or since emmc_clear_write_faults.

// Write number `nth` fails with a disk error and stores nothing.
void emmc_fail_write(uint64_t nth);
// Power fails during write number `nth`: the first half of its bytes reach the card, then the
// device is switched off (MachineStop::PowerOff). Only the CPU writes files, so this is called there.
void emmc_cut_power_at_write(uint64_t nth);
// Forgets the planned faults and starts the count again.
void emmc_clear_write_faults();

// ---- Card --------------------------------------------------------------------------------------

// Attaches to the data folder of the backup domain (a temporary folder when none is set). A folder
// with no card in it yet gets a new card: partitioned and both volumes formatted, empty.
// Handles left open by a previous run are dropped.
bool emmc_init();
EmmcIdentity emmc_identity();
// The host directory of a volume (for tests and tools).
std::string emmc_volume_folder(int volume);

// ---- Volumes -----------------------------------------------------------------------------------

EmmcResult emmc_volume_mount(int volume);
EmmcResult emmc_volume_space(int volume, EmmcVolumeSpace* space);
EmmcResult emmc_volume_set_label(int volume, const char* label);
// A new, empty file system on the volume.
EmmcResult emmc_volume_format(int volume, EmmcFormat format);
// A new partition table: the backup partition of `backup_sectors`, the rest external. Both
// volumes are left without a file system.
EmmcResult emmc_make_partitions(uint32_t backup_sectors);

// ---- Files and directories (paths are "/"-separated, relative to the volume's root) ------------

EmmcResult emmc_file_open(int volume, const char* path, uint8_t flags, EmmcFile** file);
EmmcResult emmc_file_close(EmmcFile* file);
EmmcResult emmc_file_read(EmmcFile* file, void* buffer, size_t size, size_t* done);
// A full volume makes the write short, with Ok.
EmmcResult emmc_file_write(EmmcFile* file, const void* buffer, size_t size, size_t* done);
// Beyond the end: a file open for writing grows, one open for reading stops at its end.
EmmcResult emmc_file_seek(EmmcFile* file, uint64_t position);
uint64_t emmc_file_tell(const EmmcFile* file);
uint64_t emmc_file_size(const EmmcFile* file);
EmmcResult emmc_file_truncate(EmmcFile* file);
EmmcResult emmc_file_sync(EmmcFile* file);

EmmcResult emmc_dir_open(int volume, const char* path, EmmcDir** dir);
EmmcResult emmc_dir_close(EmmcDir* dir);
// An empty name marks the end. The name is cut to fit `name_size` bytes.
EmmcResult emmc_dir_read(EmmcDir* dir, char* name, size_t name_size, EmmcEntryInfo* info);
EmmcResult emmc_dir_rewind(EmmcDir* dir);

EmmcResult emmc_stat(int volume, const char* path, EmmcEntryInfo* info);
// A file or an empty directory.
EmmcResult emmc_remove(int volume, const char* path);
EmmcResult emmc_mkdir(int volume, const char* path);
// In one step: an existing target file is replaced atomically; a directory cannot move into
// itself or onto anything that exists.
EmmcResult emmc_rename(int volume, const char* old_path, const char* new_path);
