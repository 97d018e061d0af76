// eMMC card model. Volumes are host directories; every path is resolved one component at a time
// against the entries that exist, ignoring ASCII letter case, so the host never holds two names
// that the device would see as one. Symbolic links and other special entries are invisible, so
// nothing reaches outside the volume's directory.
//
// Space: each volume has a fixed number of clusters from the partition table; a file uses
// ceil(size / cluster) clusters and a directory one. The count in use is taken from the host tree
// once and then kept up to date by every change made through the model.
#include "emmc.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <vector>

#include "kernel/machine.h"
#include "models/backup_domain.h"

// An open file. The set in Card owns it until emmc_file_close or drop_handles closes fd and frees
// it. Reads and writes pass position to pread and pwrite, so the host descriptor's own offset
// plays no part.
struct EmmcFile {
    int fd;
    int volume;
    // Decided by the caller's flags, not by the host mode: a file that had to be created is open
    // read-write on the host even when this is false.
    bool can_write;
    uint64_t position;
};

// An open directory: a sorted snapshot of the names in host, with next as the index of the one to
// hand out. Each entry's kind and size are looked up when it is read, not when the snapshot is
// taken.
struct EmmcDir {
    int volume;
    std::string host;
    std::vector<std::string> names;
    size_t next;
};

namespace {

namespace fs = std::filesystem;

// Indexed by volume number. The same words prefix the keys in the configuration file, such as
// bkp_fs and ext_label, so changing one orphans both the folder and its saved settings.
constexpr const char* kVolumeFolders[kEmmcVolumeCount] = {"bkp", "ext"};
constexpr const char* kConfigName = "emmc.cfg";
constexpr size_t kNameMax = 255;
constexpr size_t kLabelMax = 11;

const EmmcIdentity kIdentity = {
    .manufacturer_id = 0x4F,
    .oem_id = "OV",
    .product_name = "SIMMC",
    .revision_major = 1,
    .revision_minor = 0,
    .serial_number = 0x5EED0001,
    .manufacturing_month = 1,
    .manufacturing_year = 2026,
    .block_count = 0,
    .block_size = kEmmcSectorSize,
};

struct VolumeState {
    EmmcFsType fs_type = EmmcFsType::None;
    std::string label;
    // Empty means not counted yet: used_clusters() then walks the host tree, and account() leaves
    // it alone until that has happened.
    std::optional<uint64_t> used_clusters;
};

// The whole state of the card. emmc_init resets it in place, and the two handle sets both own the
// open handles and serve as the test of whether a pointer from the firmware is valid.
struct Card {
    std::string folder;
    // Sets the size of a card that has no saved description; a sector count read from the
    // configuration file takes precedence.
    uint64_t configured_capacity = kEmmcDefaultCapacityBytes;
    uint32_t sectors = 0;
    uint32_t backup_sectors = kEmmcBackupPartitionSectors;
    VolumeState volumes[kEmmcVolumeCount];
    std::set<EmmcFile*> files;
    std::set<EmmcDir*> dirs;
};

std::mutex card_lock;
Card* card = new Card;  // never destroyed: handles may be dropped while the process exits

// Planned write faults; they outlive emmc_init, which the firmware calls at every boot.
struct WriteFaults {
    // Incremented before it is compared, so the first write after a clear is number 1 and 0 can
    // stand for no power cut.
    uint64_t writes = 0;
    // Each number is erased when it strikes, so a planned failure happens once.
    std::set<uint64_t> failing;
    uint64_t power_cut = 0;  // 0: none
};
WriteFaults write_faults;

// Every entry point takes the card lock and keeps the model's bookkeeping on the host heap.
struct ModelScope {
    // Declared before the guard, so it is set up first and torn down last, and the lock is taken
    // and released inside it. The mutex is not recursive: an entry point must not call another
    // one, which is why shared work sits in helpers such as format_locked and write_locked.
    MachineHostHeapScope host_heap;
    std::lock_guard<std::mutex> guard{card_lock};
};

bool valid_volume(int volume) { return volume >= 0 && volume < kEmmcVolumeCount; }

std::string volume_root(int volume) { return card->folder + "/" + kVolumeFolders[volume]; }

// Both halves must agree: the saved type says the volume is formatted and its folder is really
// there. lstat makes a symbolic link in the folder's place count as no filesystem.
bool has_filesystem(int volume) {
    struct stat info {};
    return card->volumes[volume].fs_type != EmmcFsType::None &&
           lstat(volume_root(volume).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Volume 0 takes the backup sectors and volume 1 the rest. With 1000000 sectors and 200000 for
// backup, volume 1 gets 800000; if the backup part covers the whole card it gets 0 instead of a
// wrapped difference.
uint32_t partition_sectors(int volume) {
    if (volume == 0) return card->backup_sectors;
    return card->sectors > card->backup_sectors ? card->sectors - card->backup_sectors : 0;
}

// The limits are inclusive: an exFAT volume of 524288 sectors has 8 per cluster, one of 524289 has
// 64. Types without a case get 1, which keeps the divisions by cluster size away from zero on an
// unformatted volume.
uint16_t cluster_sectors_for(EmmcFsType type, uint32_t sectors) {
    switch (type) {
        case EmmcFsType::ExFat:
            if (sectors <= 524288) return 8;
            return sectors <= 67108864 ? 64 : 256;
        case EmmcFsType::Fat32: return sectors <= 33554432 ? 8 : 16;
        case EmmcFsType::Fat16: return 4;
        default: return 1;
    }
}

uint16_t cluster_sectors(int volume) {
    return cluster_sectors_for(card->volumes[volume].fs_type, partition_sectors(volume));
}

uint64_t cluster_bytes(int volume) { return uint64_t{cluster_sectors(volume)} * kEmmcSectorSize; }

// A partial cluster at the end is not usable: 1001 sectors at 8 per cluster give 125.
uint32_t cluster_count(int volume) {
    const uint16_t per_cluster = cluster_sectors(volume);
    return per_cluster == 0 ? 0 : partition_sectors(volume) / per_cluster;
}

// Rounds up. With clusters of 4096 bytes, sizes 0, 1, 4096 and 4097 need 0, 1, 1 and 2 clusters.
uint64_t clusters_of(int volume, uint64_t size) {
    const uint64_t bytes = cluster_bytes(volume);
    return (size + bytes - 1) / bytes;
}

// ---- Card configuration file -------------------------------------------------------------------

const char* fs_type_name(EmmcFsType type) {
    // Indexed by the enum's value, so the order must follow EmmcFsType. The words are stored in
    // the configuration file, and fs_type_from reads them back through this table.
    static const char* const names[] = {"none", "fat12", "fat16", "fat32", "exfat"};
    return names[static_cast<int>(type)];
}

EmmcFsType fs_type_from(const std::string& name) {
    for (int type = 0; type <= static_cast<int>(EmmcFsType::ExFat); ++type) {
        if (name == fs_type_name(static_cast<EmmcFsType>(type))) return static_cast<EmmcFsType>(type);
    }
    // An unknown word makes the volume count as unformatted, since has_filesystem refuses type
    // None.
    return EmmcFsType::None;
}

// Written to a temporary name and renamed, so the card's description is never half written.
void save_config() {
    const std::string path = card->folder + "/" + kConfigName;
    const std::string temporary = path + ".tmp";
    {
        // The inner block ends the stream's life, so the text is flushed and the file closed
        // before the rename publishes it.
        std::ofstream out(temporary, std::ios::trunc);
        out << "sectors=" << card->sectors << "\n" << "backup_sectors=" << card->backup_sectors << "\n";
        for (int volume = 0; volume < kEmmcVolumeCount; ++volume) {
            out << kVolumeFolders[volume] << "_fs=" << fs_type_name(card->volumes[volume].fs_type) << "\n";
            out << kVolumeFolders[volume] << "_label=" << card->volumes[volume].label << "\n";
        }
    }
    std::rename(temporary.c_str(), path.c_str());
}

// Reads key=value lines, skipping lines without an equals sign and ignoring unknown keys. Keys
// that are absent leave the defaults in place, so the card must be freshly reset before the call.
bool load_config() {
    std::ifstream in(card->folder + "/" + kConfigName);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        const size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        if (key == "sectors") card->sectors = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
        if (key == "backup_sectors") {
            card->backup_sectors = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
        }
        for (int volume = 0; volume < kEmmcVolumeCount; ++volume) {
            const std::string prefix = kVolumeFolders[volume];
            if (key == prefix + "_fs") card->volumes[volume].fs_type = fs_type_from(value);
            if (key == prefix + "_label") card->volumes[volume].label = value.substr(0, kLabelMax);
        }
    }
    // A description without a sector count is treated as none, and emmc_init then falls back to
    // what it finds in the folder.
    return card->sectors != 0;
}

// Drops a partial last sector and caps the count at what 32 bits can hold, where a plain cast
// would wrap.
uint32_t configured_sectors() {
    return static_cast<uint32_t>(std::min<uint64_t>(card->configured_capacity / kEmmcSectorSize, UINT32_MAX));
}

// Must run before the card is reset, because these sets are the record of which descriptors are
// open and which handles need freeing.
void drop_handles() {
    for (EmmcFile* file : card->files) {
        close(file->fd);
        delete file;
    }
    for (EmmcDir* dir : card->dirs) delete dir;
    card->files.clear();
    card->dirs.clear();
}

std::string make_temporary_folder() {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/orvex-emmc-XXXXXX";
    const char* made = mkdtemp(pattern);
    return made == nullptr ? std::string("/tmp") : std::string(made);
}

// ---- Names and paths ---------------------------------------------------------------------------

// Characters that the device's volumes do not allow in a name.
bool valid_name(const std::string& name) {
    if (name.empty() || name.size() > kNameMax || name == "." || name == "..") return false;
    // Unsigned matters: where char is signed, the bytes of a UTF-8 name from 0x80 up would be
    // negative and fail the test against 0x20.
    for (unsigned char c : name) {
        // The control character test comes first because strchr also matches the terminating zero.
        // The slash is not in the list, since resolve has already split the path on it.
        if (c < 0x20 || c == 0x7F || std::strchr("\"*:<>?|\\", c) != nullptr) return false;
    }
    return true;
}

// None covers both a missing entry and one that the volume does not show, so callers treat a link
// like an absent name.
enum class EntryKind { None, File, Directory };

EntryKind kind_of_stat(const struct stat& info) {
    if (S_ISDIR(info.st_mode)) return EntryKind::Directory;
    if (S_ISREG(info.st_mode)) return EntryKind::File;
    return EntryKind::None;  // links, devices, sockets: not part of the volume
}

// On a failed lookup the size is left untouched; otherwise it is filled in even when the entry's
// type makes the result None.
EntryKind kind_of(const std::string& host, uint64_t* size = nullptr) {
    struct stat info {};
    if (lstat(host.c_str(), &info) != 0) return EntryKind::None;
    if (size != nullptr) *size = static_cast<uint64_t>(info.st_size);
    return kind_of_stat(info);
}

// The same for `name` inside the open directory `directory`.
EntryKind kind_at(int directory, const char* name, uint64_t* size = nullptr) {
    struct stat info {};
    if (fstatat(directory, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::None;
    if (size != nullptr) *size = static_cast<uint64_t>(info.st_size);
    return kind_of_stat(info);
}

// The entry of the open `directory` whose name matches `name` ignoring case (an exact match first).
std::optional<std::string> find_entry(int directory, const std::string& name) {
    // Settles the common case without reading the directory, and lets an exact spelling win over
    // another that differs in case.
    if (kind_at(directory, name.c_str()) != EntryKind::None) return name;
    // The descriptors that resolve passes in are opened with O_PATH and cannot be listed, so the
    // directory is opened again for reading. closedir closes this second descriptor and leaves the
    // caller's open.
    const int listing_fd = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing_fd < 0) return std::nullopt;
    DIR* listing = fdopendir(listing_fd);
    if (listing == nullptr) {
        close(listing_fd);
        return std::nullopt;
    }
    std::optional<std::string> found;
    while (dirent* entry = readdir(listing)) {
        if (strcasecmp(entry->d_name, name.c_str()) != 0) continue;
        // An invisible entry with a matching name must not end the search, or it would hide a real
        // file spelled differently.
        if (kind_at(directory, entry->d_name) == EntryKind::None) continue;
        // Copied out here because d_name belongs to the listing and is gone after closedir.
        found = entry->d_name;
        break;
    }
    closedir(listing);
    return found;
}

// The directory at `relative` below the open directory `root`, spelled exactly so, reached in one
// host lookup without following any link or leaving `root`; -1 when there is none.
int open_exact_below(int root, const std::string& relative) {
    // Zeroed because the kernel rejects the call if unused fields, such as the mode without a
    // creating flag, hold anything else.
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    // Any failure, even a kernel without this call, comes back as -1, and resolve then walks the
    // path component by component.
    return static_cast<int>(syscall(SYS_openat2, root, relative.c_str(), &how, sizeof(how)));
}

// What resolve learned about a path. With an Ok result, kind None means that the parent exists but
// the last component does not, which is the state a create needs.
struct Resolved {
    std::string parent;  // host directory that holds (or would hold) the entry
    std::string name;    // the entry's name on the host when it exists, else as asked
    std::string asked;   // the last component as the caller spelled it
    EntryKind kind = EntryKind::None;
    uint64_t size = 0;
    // When set, name and asked stay empty and host() is the volume's folder itself.
    bool is_root = false;

    std::string host() const { return is_root ? parent : parent + "/" + name; }
};

// Turns a device path into a host one. For "/Logs//a.txt" on a host that holds "logs", the parts
// are "Logs" and "a.txt"; the exact lookup fails, the walk finds "logs", and parent ends in
// "/logs" with name "a.txt". A missing directory on the way gives NoPath, while a missing last
// component is still Ok and left for the caller to judge.
EmmcResult resolve(int volume, const char* path, Resolved* out) {
    if (!valid_volume(volume) || path == nullptr) return EmmcResult::InvalidParameter;
    if (!has_filesystem(volume)) return EmmcResult::NoFilesystem;
    std::vector<std::string> parts;
    std::stringstream stream(path);
    for (std::string part; std::getline(stream, part, '/');) {
        // Leading, doubled and trailing slashes produce empty parts, which are dropped.
        if (part.empty()) continue;
        // This also refuses "." and "..", so the path text cannot climb out of the volume.
        if (!valid_name(part)) return EmmcResult::InvalidName;
        parts.push_back(part);
    }
    out->parent = volume_root(volume);
    if (parts.empty()) {
        out->is_root = true;
        out->kind = EntryKind::Directory;
        return EmmcResult::Ok;
    }
    const int root = open(out->parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) return EmmcResult::NoPath;
    // Most paths are spelled as the host holds them: then one host lookup finds the parent.
    std::string parent_path;
    // Joins everything but the last component. Comparing i + 1 avoids subtracting from an unsigned
    // size.
    for (size_t i = 0; i + 1 < parts.size(); ++i) parent_path += (i == 0 ? "" : "/") + parts[i];
    int directory = parts.size() > 1 ? open_exact_below(root, parent_path) : -1;
    size_t first_unresolved = 0;
    if (directory >= 0) {
        close(root);
        out->parent += "/" + parent_path;
        // Leaves nothing for the walk below, which stops short of the last component.
        first_unresolved = parts.size() - 1;
    } else {
        directory = root;
    }
    // Otherwise down one open directory at a time, matching each name without regard to case: a
    // path of n components costs the host n lookups (a lookup by each whole prefix would walk
    // every prefix again), and no link is followed.
    for (size_t i = first_unresolved; i + 1 < parts.size(); ++i) {
        const auto found = find_entry(directory, parts[i]);
        const int next = found ? openat(directory, found->c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
        // Closed before the result is checked, so the old descriptor is released on both the
        // failing and the continuing path.
        close(directory);
        if (next < 0) return EmmcResult::NoPath;
        directory = next;
        // Adds the host's spelling, not the caller's, because later host calls use this string and
        // the host is case-sensitive.
        out->parent += "/" + *found;
    }
    // Both routes arrive here with directory open on the parent, so the last name gets the same
    // case-blind search either way.
    const auto found = find_entry(directory, parts.back());
    out->asked = parts.back();
    // Falling back to the asked spelling gives a new entry the name its creator wrote.
    out->name = found.value_or(parts.back());
    out->kind = found ? kind_at(directory, out->name.c_str(), &out->size) : EntryKind::None;
    close(directory);
    return EmmcResult::Ok;
}

// Maps errno from a failed host call. ENOTEMPTY becomes Denied, which is how emmc_remove reports a
// directory that still has entries; codes not listed count as a disk error.
EmmcResult from_errno(int error) {
    switch (error) {
        case ENOENT: return EmmcResult::NoFile;
        case ENOTDIR: return EmmcResult::NoPath;
        case EEXIST: return EmmcResult::Exist;
        case EACCES:
        case EPERM:
        case ENOTEMPTY:
        case EISDIR: return EmmcResult::Denied;
        case ENAMETOOLONG:
        case EINVAL: return EmmcResult::InvalidName;
        default: return EmmcResult::DiskError;
    }
}

// ---- Space -------------------------------------------------------------------------------------

uint64_t count_used_clusters(int volume) {
    uint64_t used = 0;
    std::error_code error;
    // Starts at the children, so the volume's own folder costs nothing. Links are neither followed
    // nor counted. With 4096-byte clusters, a directory holding one file of 4097 bytes adds 1 + 2
    // = 3.
    for (auto it = fs::recursive_directory_iterator(volume_root(volume), error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        const auto status = it->symlink_status(error);
        if (error) break;
        if (fs::is_directory(status)) used += 1;
        if (fs::is_regular_file(status)) used += clusters_of(volume, it->file_size(error));
    }
    return used;
}

uint64_t used_clusters(int volume) {
    auto& used = card->volumes[volume].used_clusters;
    if (!used) used = count_used_clusters(volume);
    return *used;
}

uint64_t free_clusters(int volume) {
    const uint64_t used = used_clusters(volume);
    // Usage can exceed the partition, for instance after it was made smaller around existing
    // files; the unsigned subtraction would then wrap to a huge free space.
    return used >= cluster_count(volume) ? 0 : cluster_count(volume) - used;
}

// Applies a change to a count that already exists. An uncounted volume needs nothing, because the
// later walk sees the host tree with the change in it. The sum is kept from going below zero.
void account(int volume, int64_t delta_clusters) {
    auto& used = card->volumes[volume].used_clusters;
    if (!used) return;
    *used = static_cast<uint64_t>(std::max<int64_t>(0, static_cast<int64_t>(*used) + delta_clusters));
}

// Only crossing a cluster boundary changes the count: with 4096-byte clusters, growing from 1 to
// 5000 bytes adds one and from 5000 to 6000 adds none.
void account_resize(int volume, uint64_t old_size, uint64_t new_size) {
    account(volume, static_cast<int64_t>(clusters_of(volume, new_size)) -
                        static_cast<int64_t>(clusters_of(volume, old_size)));
}

uint64_t fd_size(int fd) {
    struct stat info {};
    return fstat(fd, &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

// Bytes the file may grow to from its current size before the volume is full.
uint64_t room_to_grow(int volume, uint64_t current_size) {
    // The unused tail of the file's last cluster counts as room. With 4096-byte clusters, a
    // 100-byte file and two free clusters, the limit is (1 + 2) * 4096 = 12288 bytes.
    return (clusters_of(volume, current_size) + free_clusters(volume)) * cluster_bytes(volume);
}

// Empties the volume and records its new type; the caller holds the card lock. Partition sizes
// must already be set, as a partition of zero sectors is refused.
EmmcResult format_locked(int volume, EmmcFormat format) {
    if (!valid_volume(volume) || card->folder.empty()) return EmmcResult::InvalidParameter;
    const uint32_t sectors = partition_sectors(volume);
    if (sectors == 0) return EmmcResult::InvalidParameter;
    std::error_code error;
    // A folder that does not exist is no error here, so a first format works like a repeated one.
    fs::remove_all(volume_root(volume), error);
    if (error || mkdir(volume_root(volume).c_str(), 0755) != 0) return EmmcResult::DiskError;
    EmmcFsType type = EmmcFsType::ExFat;
    // Any picks the type by size: 8191 sectors give FAT12, 8192 FAT16, 131072 FAT32 and 134217728
    // exFAT. Another requested format keeps exFAT.
    if (format == EmmcFormat::Any) {
        if (sectors < 8192) {
            type = EmmcFsType::Fat12;
        } else if (sectors < 131072) {
            type = EmmcFsType::Fat16;
        } else if (sectors < 134217728) {
            type = EmmcFsType::Fat32;
        }
    }
    // The volume has just been emptied, so zero is a known count and no walk is needed.
    card->volumes[volume] = VolumeState{type, "", 0};
    save_config();
    return EmmcResult::Ok;
}

void make_new_card() {
    // The sizes come first because format_locked derives each partition from them. It also saves
    // the configuration, so none is saved here.
    card->sectors = configured_sectors();
    card->backup_sectors = kEmmcBackupPartitionSectors;
    for (int volume = 0; volume < kEmmcVolumeCount; ++volume) format_locked(volume, EmmcFormat::ExFat);
}

// Looks the pointer up without dereferencing it, so a handle already closed or dropped can be
// refused. The cast is needed because the set's keys are pointers to non-const.
bool live(const EmmcFile* file) { return file != nullptr && card->files.count(const_cast<EmmcFile*>(file)) != 0; }
bool live(const EmmcDir* dir) { return dir != nullptr && card->dirs.count(const_cast<EmmcDir*>(dir)) != 0; }

void load_listing(EmmcDir* dir) {
    // Clearing first makes this usable for a rewind too. If the directory cannot be opened, the
    // listing is simply empty.
    dir->names.clear();
    dir->next = 0;
    if (DIR* listing = opendir(dir->host.c_str())) {
        while (dirent* entry = readdir(listing)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") dir->names.push_back(name);
        }
        closedir(listing);
    }
    // The host lists in no useful order; a stable one keeps runs reproducible.
    std::sort(dir->names.begin(), dir->names.end());
}

}  // namespace

// ---- Set-up ------------------------------------------------------------------------------------

void emmc_set_capacity(uint64_t bytes) {
    ModelScope scope;
    // Has no effect on the current card; it counts at the next emmc_init that finds no saved
    // description.
    card->configured_capacity = bytes;
}

// Numbers are counted from the last clear, not from this call: after three writes, failing the
// next one takes 4. A number already passed has no effect.
void emmc_fail_write(uint64_t nth) {
    ModelScope scope;
    write_faults.failing.insert(nth);
}

// There is one planned cut, so a later call replaces an earlier one and 0 cancels it.
void emmc_cut_power_at_write(uint64_t nth) {
    ModelScope scope;
    write_faults.power_cut = nth;
}

// Restarts the numbering as well as dropping the planned faults.
void emmc_clear_write_faults() {
    ModelScope scope;
    write_faults = WriteFaults{};
}

// Resizes the partitions without touching their files. Cluster size can depend on partition size,
// so both counts are dropped and taken again when next needed. Before emmc_init has chosen a
// folder this does nothing.
void emmc_set_backup_partition_sectors(uint32_t sectors) {
    ModelScope scope;
    if (card->folder.empty()) return;
    card->backup_sectors = sectors;
    for (auto& volume : card->volumes) volume.used_clusters.reset();
    save_config();
}

// Boots the card: drops old handles, resets the state, then takes the first of three sources that
// applies, namely the saved description, existing volume folders, or a new card.
bool emmc_init() {
    ModelScope scope;
    drop_handles();
    // Kept for the life of the process, so a second boot without a backup folder finds the same
    // card again.
    static const std::string* temporary = nullptr;
    std::string folder = backup_domain_folder();
    if (folder.empty()) {
        if (temporary == nullptr) temporary = new std::string(make_temporary_folder());
        folder = *temporary;
    }
    // Saved across the reset because it is set from outside, possibly before the first boot.
    const uint64_t configured = card->configured_capacity;
    *card = Card{};
    card->configured_capacity = configured;
    card->folder = folder;
    mkdir(folder.c_str(), 0755);
    if (load_config()) return true;
    bool any_volume = false;
    for (int volume = 0; volume < kEmmcVolumeCount; ++volume) {
        if (kind_of(volume_root(volume)) == EntryKind::Directory) any_volume = true;
    }
    // Making a new card formats both volumes and so deletes their folders; it is reached only when
    // neither exists.
    if (!any_volume) {
        make_new_card();
        return true;
    }
    // Volumes made before the card had a description: take them as the device formats them.
    card->sectors = configured_sectors();
    for (int volume = 0; volume < kEmmcVolumeCount; ++volume) {
        // A volume without a folder stays at type None and has to be formatted before use.
        if (kind_of(volume_root(volume)) == EntryKind::Directory) card->volumes[volume].fs_type = EmmcFsType::ExFat;
    }
    save_config();
    return true;
}

EmmcIdentity emmc_identity() {
    ModelScope scope;
    EmmcIdentity identity = kIdentity;
    // The one field that depends on the card; it is 0 until emmc_init has run.
    identity.block_count = card->sectors;
    return identity;
}

std::string emmc_volume_folder(int volume) {
    ModelScope scope;
    return valid_volume(volume) ? volume_root(volume) : std::string();
}

// ---- Volumes -----------------------------------------------------------------------------------

EmmcResult emmc_volume_mount(int volume) {
    ModelScope scope;
    if (!valid_volume(volume)) return EmmcResult::InvalidParameter;
    if (card->folder.empty()) return EmmcResult::NotReady;
    if (!has_filesystem(volume)) return EmmcResult::NoFilesystem;
    // Forces a new walk at the next query, which picks up changes made to the folder from outside
    // the model.
    card->volumes[volume].used_clusters.reset();
    return EmmcResult::Ok;
}

EmmcResult emmc_volume_space(int volume, EmmcVolumeSpace* space) {
    ModelScope scope;
    if (!valid_volume(volume) || space == nullptr) return EmmcResult::InvalidParameter;
    if (!has_filesystem(volume)) return EmmcResult::NoFilesystem;
    *space = EmmcVolumeSpace{};
    space->fs_type = card->volumes[volume].fs_type;
    space->cluster_sectors = cluster_sectors(volume);
    space->cluster_count = cluster_count(volume);
    // The first query after a mount walks the whole tree here; later ones use the running count.
    space->free_clusters = static_cast<uint32_t>(free_clusters(volume));
    std::snprintf(space->label, sizeof space->label, "%s", card->volumes[volume].label.c_str());
    return EmmcResult::Ok;
}

EmmcResult emmc_volume_set_label(int volume, const char* label) {
    ModelScope scope;
    if (!valid_volume(volume) || label == nullptr) return EmmcResult::InvalidParameter;
    if (!has_filesystem(volume)) return EmmcResult::NoFilesystem;
    const std::string text = label;
    // Line breaks must be refused because the configuration file holds one setting per line, and a
    // label containing one would be read back as an extra setting. The length is in bytes, and an
    // empty label is allowed.
    if (text.size() > kLabelMax || text.find_first_of("\"*+,./:;<=>?[\\]|\n\r") != std::string::npos) {
        return EmmcResult::InvalidName;
    }
    card->volumes[volume].label = text;
    save_config();
    return EmmcResult::Ok;
}

EmmcResult emmc_volume_format(int volume, EmmcFormat format) {
    ModelScope scope;
    return format_locked(volume, format);
}

EmmcResult emmc_make_partitions(uint32_t backup_sectors) {
    ModelScope scope;
    if (card->folder.empty()) return EmmcResult::NotReady;
    // Leaves both partitions at least one sector. Before a card exists, sectors is 0 and the
    // folder check above has already returned.
    if (backup_sectors == 0 || backup_sectors >= card->sectors) return EmmcResult::InvalidParameter;
    card->backup_sectors = backup_sectors;
    for (int volume = 0; volume < kEmmcVolumeCount; ++volume) {
        std::error_code error;
        fs::remove_all(volume_root(volume), error);
        // Type None: both volumes lose their content and report NoFilesystem until they are
        // formatted.
        card->volumes[volume] = VolumeState{};
    }
    save_config();
    return EmmcResult::Ok;
}

// ---- Files -------------------------------------------------------------------------------------

EmmcResult emmc_file_open(int volume, const char* path, uint8_t flags, EmmcFile** file) {
    ModelScope scope;
    if (file == nullptr) return EmmcResult::InvalidParameter;
    *file = nullptr;
    Resolved entry;
    if (const EmmcResult result = resolve(volume, path, &entry); result != EmmcResult::Ok) return result;
    if (entry.is_root || entry.kind == EntryKind::Directory) return EmmcResult::Denied;
    const bool exists = entry.kind == EntryKind::File;
    const bool creates = (flags & (kEmmcOpenCreateNew | kEmmcOpenCreateAlways | kEmmcOpenAlways)) != 0;
    if (!exists && !creates) return EmmcResult::NoFile;
    if (exists && (flags & kEmmcOpenCreateNew)) return EmmcResult::Exist;
    int mode = (flags & kEmmcOpenWrite) ? O_RDWR : O_RDONLY;
    // Creating or emptying a file needs write access on the host even when the caller did not ask
    // for it; can_write below still holds the caller to the flags.
    if (!exists || (flags & kEmmcOpenCreateAlways)) mode = O_RDWR | O_CREAT;
    // O_NOFOLLOW makes the open fail if a link stands at the last component.
    const int fd = open(entry.host().c_str(), mode | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return from_errno(errno);
    if (exists && (flags & kEmmcOpenCreateAlways)) {
        account_resize(volume, entry.size, 0);
        if (ftruncate(fd, 0) != 0) {
            close(fd);
            return EmmcResult::DiskError;
        }
    }
    auto* opened = new EmmcFile{fd, volume, (flags & kEmmcOpenWrite) != 0, 0};
    // The whole mask must be present, since a test for nonzero would also accept a flag sharing
    // just one of its bits. Appending sets the starting position and nothing more; a later seek
    // can move it back.
    if ((flags & kEmmcOpenAppend) == kEmmcOpenAppend) opened->position = fd_size(fd);
    card->files.insert(opened);
    *file = opened;
    return EmmcResult::Ok;
}

EmmcResult emmc_file_close(EmmcFile* file) {
    ModelScope scope;
    if (!live(file)) return EmmcResult::InvalidObject;
    // Taken out of the set before anything else, and the handle is freed even if the host close
    // fails, so closing it twice gives InvalidObject.
    card->files.erase(file);
    const bool closed = close(file->fd) == 0;
    delete file;
    return closed ? EmmcResult::Ok : EmmcResult::DiskError;
}

EmmcResult emmc_file_read(EmmcFile* file, void* buffer, size_t size, size_t* done) {
    ModelScope scope;
    *done = 0;
    if (!live(file)) return EmmcResult::InvalidObject;
    // pread may return fewer bytes than asked, so it is repeated. The end of the file is not an
    // error: the result is Ok with done below size. After a failure, done and position still
    // reflect what was read.
    while (*done < size) {
        const ssize_t got = pread(file->fd, static_cast<char*>(buffer) + *done, size - *done,
                                  static_cast<off_t>(file->position));
        if (got < 0) return EmmcResult::DiskError;
        if (got == 0) break;
        *done += static_cast<size_t>(got);
        file->position += static_cast<uint64_t>(got);
    }
    return EmmcResult::Ok;
}

namespace {

enum class WriteFault : uint8_t { None, Fail, PowerCut };

// Counts the write and tells which fault, if any, strikes it.
WriteFault next_write_fault() {
    const uint64_t number = ++write_faults.writes;
    // Checked before the power cut, so a number planned for both fails without stopping the
    // machine.
    if (write_faults.failing.erase(number) > 0) return WriteFault::Fail;
    return number == write_faults.power_cut ? WriteFault::PowerCut : WriteFault::None;
}

// Does the write with the card lock held. Dead and read-only handles are turned away before the
// counter, so they do not use up a write number.
EmmcResult write_locked(EmmcFile* file, const void* buffer, size_t size, size_t* done, WriteFault* fault) {
    *done = 0;
    if (!live(file)) return EmmcResult::InvalidObject;
    if (!file->can_write) return EmmcResult::Denied;
    *fault = next_write_fault();
    if (*fault == WriteFault::Fail) return EmmcResult::DiskError;
    // The cut lands in mid-write: of 4096 bytes, the first 2048 reach the file.
    if (*fault == WriteFault::PowerCut) size /= 2;
    const uint64_t old_size = fd_size(file->fd);
    const uint64_t limit = room_to_grow(file->volume, old_size);
    const uint64_t end = file->position + size;
    // A full volume shortens the write instead of failing it. With a limit of 12288 and position
    // 12000, a write of 1000 bytes stores 288 and returns Ok; the caller sees the lack of space
    // from done.
    if (end > limit) size = file->position >= limit ? 0 : static_cast<size_t>(limit - file->position);
    while (*done < size) {
        const ssize_t put = pwrite(file->fd, static_cast<const char*>(buffer) + *done, size - *done,
                                   static_cast<off_t>(file->position));
        if (put <= 0) break;
        *done += static_cast<size_t>(put);
        file->position += static_cast<uint64_t>(put);
    }
    // Uses the size the host reports now, so a write that stopped early is charged for what
    // arrived, and overwriting inside the file costs nothing. room_to_grow has already forced a
    // count, so the change is not counted twice.
    account_resize(file->volume, old_size, fd_size(file->fd));
    return *done == size ? EmmcResult::Ok : EmmcResult::DiskError;
}

}  // namespace

EmmcResult emmc_file_write(EmmcFile* file, const void* buffer, size_t size, size_t* done) {
    // write_locked may return before it sets this, so it needs a value here.
    WriteFault fault = WriteFault::None;
    EmmcResult result;
    uint64_t number;
    {
        ModelScope scope;
        result = write_locked(file, buffer, size, done, &fault);
        // Read under the same lock as the write, so the message names this write and not a later
        // one from another thread.
        number = write_faults.writes;
    }
    if (fault == WriteFault::PowerCut) {
        std::fprintf(stderr, "orvex_sim: power cut during eMMC write %llu\n",
                     static_cast<unsigned long long>(number));
        // Outside the card lock: the stop never returns to the caller.
        machine_stop(MachineStop::PowerOff);
    }
    return result;
}

EmmcResult emmc_file_seek(EmmcFile* file, uint64_t position) {
    ModelScope scope;
    if (!live(file)) return EmmcResult::InvalidObject;
    const uint64_t size = fd_size(file->fd);
    // Past the end, a read-only handle stops at the end, while a writable one extends the file
    // with zeros as far as space allows. With a limit of 12288, seeking to 20000 lands on 12288
    // and still returns Ok; emmc_file_tell shows where it ended up.
    if (position > size) {
        if (!file->can_write) {
            position = size;
        } else {
            position = std::min(position, room_to_grow(file->volume, size));
            if (ftruncate(file->fd, static_cast<off_t>(position)) != 0) return EmmcResult::DiskError;
            account_resize(file->volume, size, position);
        }
    }
    file->position = position;
    return EmmcResult::Ok;
}

// A dead handle gives 0, the same answer as a live one at the start.
uint64_t emmc_file_tell(const EmmcFile* file) {
    ModelScope scope;
    return live(file) ? file->position : 0;
}

uint64_t emmc_file_size(const EmmcFile* file) {
    ModelScope scope;
    return live(file) ? fd_size(file->fd) : 0;
}

// Cuts the file at the current position, so callers seek first. At or beyond the end there is
// nothing to cut and the size stays as it is.
EmmcResult emmc_file_truncate(EmmcFile* file) {
    ModelScope scope;
    if (!live(file)) return EmmcResult::InvalidObject;
    if (!file->can_write) return EmmcResult::Denied;
    const uint64_t size = fd_size(file->fd);
    if (file->position >= size) return EmmcResult::Ok;
    if (ftruncate(file->fd, static_cast<off_t>(file->position)) != 0) return EmmcResult::DiskError;
    account_resize(file->volume, size, file->position);
    return EmmcResult::Ok;
}

EmmcResult emmc_file_sync(EmmcFile* file) {
    ModelScope scope;
    if (!live(file)) return EmmcResult::InvalidObject;
    // Waits for the data and the metadata needed to read it back, such as the size, but not for
    // timestamps.
    return fdatasync(file->fd) == 0 ? EmmcResult::Ok : EmmcResult::DiskError;
}

// ---- Directories -------------------------------------------------------------------------------

EmmcResult emmc_dir_open(int volume, const char* path, EmmcDir** dir) {
    ModelScope scope;
    if (dir == nullptr) return EmmcResult::InvalidParameter;
    *dir = nullptr;
    Resolved entry;
    if (const EmmcResult result = resolve(volume, path, &entry); result != EmmcResult::Ok) return result;
    // Both a missing last component and a plain file are reported as NoPath, unlike emmc_stat,
    // which gives NoFile for a missing one.
    if (entry.kind == EntryKind::None) return EmmcResult::NoPath;
    if (entry.kind != EntryKind::Directory) return EmmcResult::NoPath;
    auto* opened = new EmmcDir{volume, entry.host(), {}, 0};
    load_listing(opened);
    card->dirs.insert(opened);
    *dir = opened;
    return EmmcResult::Ok;
}

EmmcResult emmc_dir_close(EmmcDir* dir) {
    ModelScope scope;
    if (!live(dir)) return EmmcResult::InvalidObject;
    card->dirs.erase(dir);
    delete dir;
    return EmmcResult::Ok;
}

// Returns the next visible entry. The end is not an error: the result is Ok with an empty name,
// which is what the caller's loop must test.
EmmcResult emmc_dir_read(EmmcDir* dir, char* name, size_t name_size, EmmcEntryInfo* info) {
    ModelScope scope;
    if (!live(dir)) return EmmcResult::InvalidObject;
    if (name != nullptr && name_size > 0) name[0] = '\0';
    *info = EmmcEntryInfo{};
    while (dir->next < dir->names.size()) {
        // Advances before the checks, so a skipped entry is not looked at again.
        const std::string& entry = dir->names[dir->next++];
        uint64_t size = 0;
        const EntryKind kind = kind_of(dir->host + "/" + entry, &size);
        // Passes over entries removed since the snapshot, links, and names the device could not
        // hold.
        if (kind == EntryKind::None || !valid_name(entry)) continue;
        info->is_directory = kind == EntryKind::Directory;
        info->size = info->is_directory ? 0 : size;
        if (name != nullptr && name_size > 0) std::snprintf(name, name_size, "%s", entry.c_str());
        return EmmcResult::Ok;
    }
    return EmmcResult::Ok;
}

EmmcResult emmc_dir_rewind(EmmcDir* dir) {
    ModelScope scope;
    if (!live(dir)) return EmmcResult::InvalidObject;
    // Reads the host directory again, so entries made or removed since the open show up correctly.
    load_listing(dir);
    return EmmcResult::Ok;
}

// ---- Entries -----------------------------------------------------------------------------------

EmmcResult emmc_stat(int volume, const char* path, EmmcEntryInfo* info) {
    ModelScope scope;
    Resolved entry;
    if (const EmmcResult result = resolve(volume, path, &entry); result != EmmcResult::Ok) return result;
    // A missing last component is NoFile; a missing directory before it has already been returned
    // as NoPath.
    if (entry.kind == EntryKind::None) return EmmcResult::NoFile;
    info->is_directory = entry.kind == EntryKind::Directory;
    info->size = info->is_directory ? 0 : entry.size;
    return EmmcResult::Ok;
}

EmmcResult emmc_remove(int volume, const char* path) {
    ModelScope scope;
    Resolved entry;
    if (const EmmcResult result = resolve(volume, path, &entry); result != EmmcResult::Ok) return result;
    if (entry.is_root) return EmmcResult::InvalidName;
    if (entry.kind == EntryKind::None) return EmmcResult::NoFile;
    if (entry.kind == EntryKind::Directory) {
        // rmdir refuses a directory that still has entries, so nothing is removed recursively.
        if (rmdir(entry.host().c_str()) != 0) return from_errno(errno);
        account(volume, -1);
    } else {
        if (unlink(entry.host().c_str()) != 0) return from_errno(errno);
        // Uses the size resolve read before the unlink, as the file can no longer be asked.
        account(volume, -static_cast<int64_t>(clusters_of(volume, entry.size)));
    }
    return EmmcResult::Ok;
}

EmmcResult emmc_mkdir(int volume, const char* path) {
    ModelScope scope;
    Resolved entry;
    if (const EmmcResult result = resolve(volume, path, &entry); result != EmmcResult::Ok) return result;
    if (entry.is_root) return EmmcResult::InvalidName;
    if (entry.kind != EntryKind::None) return EmmcResult::Exist;
    // A directory takes one cluster. This query also makes sure the volume has been counted before
    // the new directory exists, so adding 1 below is exact.
    if (free_clusters(volume) == 0) return EmmcResult::Denied;
    if (mkdir(entry.host().c_str(), 0755) != 0) return from_errno(errno);
    account(volume, 1);
    return EmmcResult::Ok;
}

EmmcResult emmc_rename(int volume, const char* old_path, const char* new_path) {
    ModelScope scope;
    Resolved from;
    Resolved to;
    if (const EmmcResult result = resolve(volume, old_path, &from); result != EmmcResult::Ok) return result;
    if (const EmmcResult result = resolve(volume, new_path, &to); result != EmmcResult::Ok) return result;
    if (from.is_root || to.is_root) return EmmcResult::InvalidName;
    if (from.kind == EntryKind::None) return EmmcResult::NoFile;
    const std::string source = from.host();
    // The spelling the caller wants, which differs from to.host() when the target exists in other
    // letter case.
    const std::string wanted = to.parent + "/" + to.asked;
    // Both paths name the same entry, as in renaming "log.txt" to "LOG.TXT". Without this branch
    // the existence checks below would see the entry as its own obstacle.
    if (to.host() == source) {
        // Only the letter case changes.
        return std::rename(source.c_str(), wanted.c_str()) == 0 ? EmmcResult::Ok : from_errno(errno);
    }
    // A directory cannot move into itself. The added slashes make the test work on whole
    // components: moving "/a" into "/ab" passes, because "/ab/" does not begin with "/a/".
    if (from.kind == EntryKind::Directory && (to.parent + "/").rfind(source + "/", 0) == 0) {
        return EmmcResult::InvalidName;
    }
    // The one replacement allowed is a file over a file; an existing directory blocks the rename
    // even when it is empty.
    if (to.kind == EntryKind::Directory || (to.kind == EntryKind::File && from.kind == EntryKind::Directory)) {
        return EmmcResult::Exist;
    }
    // rename(2) swaps the name over in one step; a replaced file's old content stays whole until
    // then. The target keeps its existing spelling first, then takes the one asked for.
    if (std::rename(source.c_str(), to.host().c_str()) != 0) return from_errno(errno);
    // The moved entry keeps its clusters within the volume, so just the replaced file's are given
    // back.
    if (to.kind == EntryKind::File) account(volume, -static_cast<int64_t>(clusters_of(volume, to.size)));
    // Renaming "a" to "LOG" over an existing "log" first replaces "log", then respells it. Going
    // straight to "LOG" would leave both names on the host.
    if (to.host() != wanted) std::rename(to.host().c_str(), wanted.c_str());
    return EmmcResult::Ok;
}
