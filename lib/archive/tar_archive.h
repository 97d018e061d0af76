// Tar archives on the storage: reading (plain, gzip or heatshrink, detected automatically) and
// extracting under a folder, and writing plain archives of a directory tree.
//
// Extraction never writes outside the destination: entries whose names are absolute, hold a ".."
// component, a backslash or a NUL byte, and link entries, are refused and counted; the rest of the
// archive still extracts. A file appears under its name only once all of its data was written.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dexi/core/string.h"
#include "storage/storage.h"

typedef struct TarArchive TarArchive;

enum TarOpenMode : uint8_t {
    TarOpenModeRead = 'r',
    TarOpenModeWrite = 'w',
    TarOpenModeReadHeatshrink = 'h',
    TarOpenModeReadGzip = 'g',
    TarOpenModeReadAuto = 'a',
};

// False skips the entry.
typedef bool (*tar_unpack_file_cb)(const char* name, bool is_directory, void* context);
// May rewrite, in place, the name under which a regular file is extracted.
typedef void (*TarArchiveNameConverter)(DexiString* name);

typedef struct {
    TarArchive* archive;
    const char* work_dir;
    TarArchiveNameConverter converter;
} TarArchiveDirectoryOpParams;

// What the last tar_archive_unpack_to did.
typedef struct {
    uint32_t files;
    uint32_t directories;
    uint32_t refused;  // unsafe names and links
    uint32_t skipped;  // by the file callback, and types that are not extracted
} TarArchiveUnpackStats;

// Bytes of data copied at a time, and attempts to open a file held by someone else.
constexpr size_t kTarArchiveCopyPiece = 16384;
constexpr uint8_t kTarArchiveOpenTries = 10;
constexpr uint32_t kTarArchiveOpenRetryMs = 25;
constexpr uint16_t kTarArchiveHeatshrinkInputBuffer = 16384;
// A file is extracted under "<name>.part" (or "<name>.part1", ... when that is taken) and renamed
// when complete; a failed one is removed.
constexpr char kTarArchiveTemporarySuffix[] = ".part";
constexpr uint32_t kTarArchiveTemporaryNamesMax = 16;

#ifdef __cplusplus
extern "C" {
#endif

TarArchive* tar_archive_alloc(Storage* storage);
bool tar_archive_open(TarArchive* archive, const char* path, TarOpenMode mode);
void tar_archive_free(TarArchive* archive);
void tar_archive_set_file_callback(TarArchive* archive, tar_unpack_file_cb callback, void* context);

bool tar_archive_unpack_to(TarArchive* archive, const char* destination, TarArchiveNameConverter converter);
TarArchiveUnpackStats tar_archive_get_unpack_stats(const TarArchive* archive);
// Called by tar_archive_unpack_to for every entry it extracts: "D" or "F" and the name. May be null.
typedef void (*TarArchiveEntryReport)(bool is_directory, const char* name, void* context);
void tar_archive_set_entry_report(TarArchive* archive, TarArchiveEntryReport report, void* context);

bool tar_archive_add_dir(TarArchive* archive, const char* fs_full_path, const char* path_prefix);
bool tar_archive_add_file(TarArchive* archive, const char* fs_file_path, const char* archive_fname,
                          uint64_t file_size);
bool tar_archive_dir_add_element(TarArchive* archive, const char* dirpath);
bool tar_archive_file_add_header(TarArchive* archive, const char* path, uint64_t data_len);
bool tar_archive_file_add_data_block(TarArchive* archive, const uint8_t* data_block, size_t block_len);
bool tar_archive_file_finalize(TarArchive* archive);
bool tar_archive_finalize(TarArchive* archive);

#ifdef __cplusplus
}
#endif
