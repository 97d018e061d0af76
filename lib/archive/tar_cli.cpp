// "tar <cmd> <path> <args>": c packs the directory <args> into the archive <path>, x extracts the
// archive <path> into the directory <args>. Runs in its command thread.
#include "archive/tar_cli.h"

#include <cstdio>
#include <cstring>

#include "archive/tar_archive.h"
#include "cli/cli.h"
#include "dexi/core/kernel.h"
#include "dexi/core/record.h"
#include "storage/storage.h"
#include "toolbox/path.h"

namespace {

// Runs the two halves of the "tar" command from one table. tar_cli looks up the first word of its
// arguments in kCommands, takes the next, possibly quoted, word as the archive path and leaves the
// rest as the directory. Only when both lie on a known volume does it open the storage record and
// call the row's function, compress or extract. Each of those owns its TarArchive from allocation
// to free and returns a bool, which tar_cli prints as the closing RET line.
struct TarCommand {
    const char* name;
    const char* help;
    // The archive path comes first and the directory second, whichever way the data flows. The
    // bool decides between RET: 0 and RET: 1.
    bool (*run)(Storage* storage, const char* archive_path, const char* directory);
};

const char* outcome_text(bool ok) { return ok ? "\033[32msuccess\033[0m" : "\033[31mfailed\033[0m"; }

bool compress(Storage* storage, const char* archive_path, const char* directory) {
    // Checked before the archive is opened for writing, so a missing source directory returns
    // without touching the archive path.
    if (!storage_dir_exists(storage, directory)) {
        printf("\033[31mError: Destination directory does not exist: %s\r\n\033[0m", directory);
        return false;
    }
    TarArchive* archive = tar_archive_alloc(storage);
    if (!tar_archive_open(archive, archive_path, TarOpenModeWrite)) {
        printf("\033[31mError: Failed to open archive for writing\r\n\033[0m");
        tar_archive_free(archive);
        return false;
    }
    printf("Compressing directory %s to %s\r\n", directory, archive_path);
    const uint32_t start = dexi_get_tick();
    // The archive is finalized only if the whole tree was added.
    const bool ok = tar_archive_add_dir(archive, directory, "") && tar_archive_finalize(archive);
    // Freed before the elapsed time is taken, so the printed figure includes closing the archive.
    tar_archive_free(archive);
    printf("Compression %s in %lu ms \r\n", outcome_text(ok), static_cast<unsigned long>(dexi_get_tick() - start));
    return ok;
}

bool extract(Storage* storage, const char* archive_path, const char* directory) {
    if (path_recursive_create_dir(storage, directory) != FSE_OK) {
        printf("\033[31mError: Failed to create directory: %s\r\n\033[0m", directory);
        return false;
    }
    TarArchive* archive = tar_archive_alloc(storage);
    if (!tar_archive_open(archive, archive_path, TarOpenModeReadAuto)) {
        printf("\033[31mError: Failed to open archive for reading\r\n\033[0m");
        tar_archive_free(archive);
        return false;
    }
    printf("Extracting archive %s to %s\r\n", archive_path, directory);
    const uint32_t start = dexi_get_tick();
    const bool ok = tar_archive_unpack_to(archive, directory, nullptr);
    const TarArchiveUnpackStats stats = tar_archive_get_unpack_stats(archive);
    tar_archive_free(archive);
    if (stats.refused > 0) printf("Refused %lu unsafe entries\r\n", static_cast<unsigned long>(stats.refused));
    // Success with files left out (old-format files, devices) must not read as a complete copy.
    if (stats.skipped > 0) printf("Skipped %lu unsupported entries\r\n", static_cast<unsigned long>(stats.skipped));
    printf("Decompression %s in %lu ms \r\n", outcome_text(ok), static_cast<unsigned long>(dexi_get_tick() - start));
    return ok;
}

// Both the lookup in tar_cli and print_usage walk this table, so a new row is enough to add a
// command and its help.
constexpr TarCommand kCommands[] = {
    {"c", "Compress directory to tar archive, <path> is the destination path, <args> is the source directory",
     compress},
    {"x", "Extract files from tar archive, <path> is the tar file path, <args> is the destination directory", extract},
};

void print_usage() {
    printf("Usage:\r\n");
    printf("tar <cmd> <path> <args>\r\n");
    printf("The path must start with /bkp or /ext\r\n");
    printf("Cmd list:\r\n");
    for (const TarCommand& command : kCommands) printf("\t%s\t - %s\r\n", command.name, command.help);
}

// The slash is part of the prefix: "/ext/mydir" passes, while "/ext" alone and "/extra/mydir" do
// not.
bool on_a_volume(const DexiString* path) {
    return dexi_string_start_with_str(path, STORAGE_EXT_PATH_PREFIX "/") ||
           dexi_string_start_with_str(path, STORAGE_BKP_PATH_PREFIX "/");
}

}  // namespace

void tar_cli(PipeSide*, DexiString* args, void*) {
    DexiString* name = dexi_string_alloc();
    DexiString* path = dexi_string_alloc();
    const TarCommand* command = nullptr;
    // Takes the command word off the front of args. Without one, command stays null and the usage
    // is shown, with no RET line.
    if (args_read_string_and_trim(args, name)) {
        for (const TarCommand& candidate : kCommands) {
            if (dexi_string_equal_str(name, candidate.name)) command = &candidate;
        }
    }
    if (command == nullptr) {
        print_usage();
    } else {
        // Quotes let the archive path hold spaces. What remains in args is used whole as the
        // directory, so that one needs no quotes.
        args_read_probably_quoted_string_and_trim(args, path);
        bool paths_ok = true;
        if (!on_a_volume(path)) {
            printf("\033[31mError: Destination path must start with %s or %s: %s\r\n\033[0m", STORAGE_EXT_PATH_PREFIX,
                   STORAGE_BKP_PATH_PREFIX, dexi_string_get_cstr(path));
            paths_ok = false;
        } else if (!on_a_volume(args)) {
            printf("\033[31mError: Source path must start with %s or %s: %s\r\n\033[0m", STORAGE_EXT_PATH_PREFIX,
                   STORAGE_BKP_PATH_PREFIX, dexi_string_get_cstr(args));
            paths_ok = false;
        }
        if (!paths_ok) {
            printf("Example: tar %s /ext/backup.tar /ext/mydir\r\n", command->name);
            printf("RET: 1\r\n");
        } else {
            // Held only while the command runs; this branch has no early return, so each open
            // meets its close.
            auto* storage = static_cast<Storage*>(dexi_record_open(RECORD_STORAGE));
            const bool ok = command->run(storage, dexi_string_get_cstr(path), dexi_string_get_cstr(args));
            dexi_record_close(RECORD_STORAGE);
            printf(ok ? "RET: 0\r\n" : "RET: 1\r\n");
        }
    }
    dexi_string_free(path);
    dexi_string_free(name);
}
