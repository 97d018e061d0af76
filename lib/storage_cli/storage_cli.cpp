// The "storage" command. Each sub-command gets the storage record, the pipe (for raw input and
// output), the path (which may be quoted) and the rest of the line. It runs in its command thread;
// printf reaches the session.
#include "storage_cli/storage_cli.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archive/tar_archive.h"
#include "cli/cli.h"
#include "dexi/core/kernel.h"
#include "dexi/core/record.h"
#include "dexi_hal/cortex.h"
#include "dexi_hal/nvm.h"
#include "power/power.h"
#include "storage/storage.h"
#include "toolbox/dir_walk.h"
#include "toolbox/digest.h"
#include "toolbox/strint.h"

namespace {

// Upper limit of the heap buffer in write_chunk, whatever size the caller announces. An announced
// 2500 bytes arrive as pieces of 1024, 1024 and 452.
constexpr size_t kChunkReceiveMax = 1024;
constexpr size_t kReadPiece = 128;
// Typed bytes are gathered up to this many, so the file gets one write for a full buffer instead
// of one for each key.
constexpr size_t kWriteBuffer = 512;
constexpr uint16_t kNameSize = 256;
constexpr uint32_t kRebootDelayMs = 100;
constexpr char kCtrlC = 0x03;

// What one sub-command works with, valid only while its handler runs. Nothing here is owned: path
// points into a string that storage_cli frees after the handler returns, and the storage record is
// closed then too. args holds what is left after the sub-command and the path were taken off, such
// as a byte count or a second path.
struct Context {
    Storage* storage;
    PipeSide* pipe;
    const char* path;
    DexiString* args;
};

// Declared ahead because the handlers that call it stand before kCommands, while its definition
// loops over that table.
void print_usage();

void print_error(FS_Error error) { printf("Storage error: %s\r\n", storage_error_get_desc(error)); }

// Raw bytes to the session, after what printf has buffered.
void send_raw(PipeSide* pipe, const void* data, size_t size) {
    // printf text waits in the stdio buffer while pipe_send goes straight to the pipe. Without the
    // flush, file content could overtake the "Size:" line printed before it.
    fflush(stdout);
    pipe_send(pipe, data, size);
}

// One byte from the session; false once the session is gone.
bool receive_byte(PipeSide* pipe, char* byte) { return pipe_receive(pipe, byte, 1) == 1; }

// y or n, ignoring every other key; false for n or a session that went away.
bool confirmed(PipeSide* pipe) {
    char key = 0;
    while (receive_byte(pipe, &key)) {
        if (key == 'y' || key == 'Y') return true;
        if (key == 'n' || key == 'N') {
            printf("Cancelled.\r\n");
            return false;
        }
    }
    return false;
}

// Accepts the text only if the whole of it is one decimal number: "12x" parses as 12 but leaves
// end at the x, so it is refused.
bool parse_unsigned(const DexiString* text, uint32_t* value) {
    char* end = nullptr;
    return strint_to_uint32(dexi_string_get_cstr(text), &end, value, 10) == StrintParseNoError && *end == '\0';
}

void print_entry(const char* name, const FileInfo* info) {
    if (file_info_is_dir(info)) {
        printf("\t[D] %s\r\n", name);
    } else {
        printf("\t[F] %s %lub\r\n", name, static_cast<unsigned long>(info->size));
    }
}

// Appends an announced number of raw bytes to the file. The count is parsed before the file is
// opened, so a bad count leaves the storage untouched. A count of 0 prints "Ready" and ends
// without waiting for input.
void command_write_chunk(Context* c) {
    uint32_t size = 0;
    if (!parse_unsigned(c->args, &size)) {
        print_usage();
        return;
    }
    File* file = storage_file_alloc(c->storage);
    if (storage_file_open(file, c->path, FSAM_WRITE, FSOM_OPEN_APPEND)) {
        printf("Ready\r\n");
        // "Ready" tells the sender to start. Left in the buffer, it would have both sides waiting
        // for each other.
        fflush(stdout);
        uint8_t* buffer = static_cast<uint8_t*>(malloc(kChunkReceiveMax));
        while (size > 0) {
            const size_t wanted = size < kChunkReceiveMax ? size : kChunkReceiveMax;
            const size_t received = pipe_receive(c->pipe, buffer, wanted);
            // The write comes before the check for a short receive, so bytes that arrived before
            // the session went away still reach the file.
            if (storage_file_write(file, buffer, received) != received) {
                print_error(storage_file_get_error(file));
                break;
            }
            // Fewer bytes than asked for means the session has ended, so the rest of the announced
            // size will not come.
            if (received != wanted) break;
            size -= static_cast<uint32_t>(received);
        }
        free(buffer);
    } else {
        print_error(storage_file_get_error(file));
    }
    storage_file_free(file);
}

// Sends the next `size` bytes of the file in pieces of a fixed buffer, whatever the block size the
// user asked for; false after a read error (printed).
bool send_block(Context* c, File* file, uint8_t* piece, uint64_t size) {
    while (size > 0) {
        const size_t wanted = size < kChunkReceiveMax ? static_cast<size_t>(size) : kChunkReceiveMax;
        const size_t read = storage_file_read(file, piece, wanted);
        send_raw(c->pipe, piece, read);
        if (read != wanted) {
            print_error(storage_file_get_error(file));
            return false;
        }
        size -= read;
    }
    return true;
}

void command_read_chunks(Context* c) {
    uint32_t block = 0;
    // A block of 0 would never move on.
    if (!parse_unsigned(c->args, &block) || block == 0) {
        print_usage();
        return;
    }
    File* file = storage_file_alloc(c->storage);
    if (storage_file_open(file, c->path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        uint64_t left = storage_file_size(file);
        printf("Size: %" PRIu64 "\r\n", left);
        uint8_t* piece = static_cast<uint8_t*>(malloc(kChunkReceiveMax));
        char key = 0;
        while (left > 0) {
            printf("\r\nReady?\r\n");
            fflush(stdout);
            if (!receive_byte(c->pipe, &key)) break;
            const uint64_t wanted = left < block ? left : block;
            if (!send_block(c, file, piece, wanted)) break;
            left -= wanted;
        }
        free(piece);
    } else {
        print_error(storage_file_get_error(file));
    }
    storage_file_free(file);
}

void command_list(Context* c) {
    // The root is answered with fixed text, without asking the storage, so both names appear
    // whatever state the two file systems are in.
    if (strcmp(c->path, "/") == 0) {
        printf("\t[D] bkp\r\n");
        printf("\t[D] ext\r\n");
        return;
    }
    File* dir = storage_file_alloc(c->storage);
    if (storage_dir_open(dir, c->path)) {
        char name[kNameSize];
        FileInfo info;
        // Tells an empty directory from one that could not be opened: the first prints "Empty",
        // the second an error.
        bool any = false;
        while (storage_dir_read(dir, &info, name, sizeof(name))) {
            print_entry(name, &info);
            any = true;
        }
        if (!any) printf("\tEmpty\r\n");
    } else {
        print_error(storage_file_get_error(dir));
    }
    storage_file_free(dir);
}

void command_md5(Context* c) {
    File* file = storage_file_alloc(c->storage);
    DexiString* digest = dexi_string_alloc();
    FS_Error error = FSE_OK;
    // The handle is passed in unopened, and the reason for a failure comes back through error, not
    // through the handle as in the commands that open the file themselves.
    if (md5_string_calc_file(file, c->path, digest, &error)) {
        printf("%s\r\n", dexi_string_get_cstr(digest));
    } else {
        print_error(error);
    }
    dexi_string_free(digest);
    storage_file_free(file);
}

void command_stat(Context* c) {
    if (strcmp(c->path, "/") == 0) {
        printf("Storage\r\n");
        return;
    }
    // An exact match, not a prefix test: "/ext" itself reports the size of the file system, while
    // "/ext/notes" goes on to the ordinary stat below.
    if (strcmp(c->path, STORAGE_EXT_PATH_PREFIX) == 0 || strcmp(c->path, STORAGE_BKP_PATH_PREFIX) == 0) {
        uint64_t total = 0, free_space = 0;
        bool read_only = false;
        const FS_Error error = storage_common_fs_info(c->storage, c->path, &total, &free_space, &read_only);
        if (error != FSE_OK) {
            print_error(error);
            return;
        }
        // The division rounds down, so 1535 free bytes show as 1KiB.
        printf("Storage%s, %luKiB total, %luKiB free\r\n", read_only ? ", read-only" : "",
               static_cast<unsigned long>(total / 1024), static_cast<unsigned long>(free_space / 1024));
        return;
    }
    FileInfo info;
    const FS_Error error = storage_common_stat(c->storage, c->path, &info);
    if (error != FSE_OK) {
        print_error(error);
    } else if (file_info_is_dir(&info)) {
        printf("Directory\r\n");
    } else {
        printf("File, size: %lub\r\n", static_cast<unsigned long>(info.size));
    }
}

void command_info(Context* c) {
    SDInfo info{};
    const FS_Error error = storage_sd_info(c->storage, c->path, &info);
    if (error != FSE_OK) {
        print_error(error);
        return;
    }
    // Used is not a field of SDInfo but is worked out here: a total of 1000KiB with 400KiB free
    // prints 600KiB.
    printf("Label: %s\r\nType: %s\r\nTotal: %luKiB\r\nFree: %luKiB\r\nUsed: %luKiB\r\nID: %02x%s %s v%i.%i\r\nSN: %04lx "
           "%02i/%i\r\n",
           info.label, sd_api_get_fs_type_text(info.fs_type), static_cast<unsigned long>(info.kb_total),
           static_cast<unsigned long>(info.kb_free), static_cast<unsigned long>(info.kb_total - info.kb_free),
           info.manufacturer_id, info.oem_id, info.product_name, info.product_revision_major,
           info.product_revision_minor, static_cast<unsigned long>(info.product_serial_number),
           info.manufacturing_month, info.manufacturing_year);
}

// False after an error (printed).
bool walk_tree(Storage* storage, const char* root, bool* any) {
    // Prints full paths, unlike command_list, which prints bare names. any is only ever set to
    // true, never cleared, so a caller can pass the same flag to several walks.
    DirWalk* walk = dir_walk_alloc(storage);
    DexiString* path = dexi_string_alloc();
    bool ok = dir_walk_open(walk, root);
    FileInfo info;
    DirWalkResult result = DirWalkError;
    // ok is tested first, so a walk that failed to open is never read.
    while (ok && (result = dir_walk_read(walk, path, &info)) == DirWalkOK) {
        print_entry(dexi_string_get_cstr(path), &info);
        *any = true;
    }
    // The loop ends on the last entry and on an error alike; only DirWalkLast counts as a complete
    // walk.
    ok = ok && result == DirWalkLast;
    // The error has to be fetched before the walk that holds it is closed and freed.
    if (!ok) print_error(dir_walk_get_error(walk));
    dexi_string_free(path);
    dir_walk_close(walk);
    dir_walk_free(walk);
    return ok;
}

void command_tree(Context* c) {
    bool any = false;
    bool ok = true;
    if (strcmp(c->path, "/") == 0) {
        // A failed first walk has already printed its error, and the && then skips the second one.
        ok = walk_tree(c->storage, STORAGE_BKP_PATH_PREFIX, &any) && walk_tree(c->storage, STORAGE_EXT_PATH_PREFIX, &any);
    } else {
        ok = walk_tree(c->storage, c->path, &any);
    }
    // For the root this needs both walks to finish without finding an entry. After an error
    // nothing is claimed about the content.
    if (ok && !any) printf("\tEmpty\r\n");
}

void command_read(Context* c) {
    File* file = storage_file_alloc(c->storage);
    if (storage_file_open(file, c->path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        printf("Size: %lu\r\n", static_cast<unsigned long>(storage_file_size(file)));
        // The file passes through this small stack buffer piece by piece, so memory use does not
        // grow with the file size.
        uint8_t piece[kReadPiece];
        size_t read = 0;
        while ((read = storage_file_read(file, piece, sizeof(piece))) > 0) send_raw(c->pipe, piece, read);
        printf("\r\n");
    } else {
        print_error(storage_file_get_error(file));
    }
    storage_file_free(file);
}

// Appends typed text until Ctrl+C. For "typed" and then Ctrl+C, five bytes collect in buffer, the
// loop ends, and the write after the loop stores all five at once.
void command_write(Context* c) {
    File* file = storage_file_alloc(c->storage);
    if (!storage_file_open(file, c->path, FSAM_WRITE, FSOM_OPEN_APPEND)) {
        print_error(storage_file_get_error(file));
        storage_file_free(file);
        return;
    }
    printf("Just write your text data. New line by Ctrl+Enter, exit by Ctrl+C.\r\n");
    fflush(stdout);
    char buffer[kWriteBuffer];
    size_t used = 0;
    bool ok = true;
    char key = 0;
    // ok comes first so that after a failed write the command doesn't wait for another key. Ctrl+C
    // ends the loop before it is echoed or stored.
    while (ok && receive_byte(c->pipe, &key) && key != kCtrlC) {
        // Echoes the key, so that the user sees what is typed.
        send_raw(c->pipe, &key, 1);
        buffer[used++] = key;
        // Emptying the buffer as soon as it is full keeps used below its size at the next key, so
        // buffer[used++] stays in range.
        if (used == sizeof(buffer)) {
            ok = storage_file_write(file, buffer, used) == used;
            used = 0;
        }
    }
    // Stores the remainder, also when the session went away in the middle of typing. After exactly
    // 512 keys used is 0 and no second write is made. After a failed write it is skipped, so the
    // error printed below is the one from that write.
    if (ok && used > 0) ok = storage_file_write(file, buffer, used) == used;
    printf("\r\n");
    if (!ok) print_error(storage_file_get_error(file));
    storage_file_free(file);
}

// Success prints nothing; the next prompt is the only sign that the command worked.
void report_result(FS_Error error) {
    if (error != FSE_OK) print_error(error);
}

// The second path of copy and rename, which may be quoted too.
DexiString* second_path(Context* c) {
    // The caller frees the returned string.
    DexiString* path = dexi_string_alloc();
    args_read_probably_quoted_string_and_trim(c->args, path);
    return path;
}

void command_copy(Context* c) {
    // Reading the target uses up c->args, but c->path lives in a string of its own and stays
    // valid.
    DexiString* target = second_path(c);
    report_result(storage_common_copy(c->storage, c->path, dexi_string_get_cstr(target)));
    dexi_string_free(target);
}

void command_rename(Context* c) {
    DexiString* target = second_path(c);
    report_result(storage_common_rename(c->storage, c->path, dexi_string_get_cstr(target)));
    dexi_string_free(target);
}

void command_remove(Context* c) { report_result(storage_common_remove(c->storage, c->path)); }
void command_mkdir(Context* c) { report_result(storage_common_mkdir(c->storage, c->path)); }

void command_timestamp(Context* c) {
    uint32_t timestamp = 0;
    // Every failure gets the same text here, the storage's own reason is not shown.
    if (storage_common_timestamp(c->storage, c->path, &timestamp) != FSE_OK) {
        printf("Invalid arguments\r\n");
        return;
    }
    printf("Timestamp %lu\r\n", static_cast<unsigned long>(timestamp));
}

// Called by the archive for an entry while it unpacks, so the listing appears as the work goes on.
// The context pointer is unused.
void print_extracted(bool is_directory, const char* name, void*) { printf("\t%s %s\r\n", is_directory ? "D" : "F", name); }

void command_extract(Context* c) {
    DexiString* destination = second_path(c);
    TarArchive* archive = tar_archive_alloc(c->storage);
    if (tar_archive_open(archive, c->path, TarOpenModeReadAuto)) {
        printf("Unpacking to %s\r\n", dexi_string_get_cstr(destination));
        tar_archive_set_entry_report(archive, print_extracted, nullptr);
        const uint32_t start = dexi_get_tick();
        const bool ok = tar_archive_unpack_to(archive, dexi_string_get_cstr(destination), nullptr);
        const TarArchiveUnpackStats stats = tar_archive_get_unpack_stats(archive);
        if (stats.refused > 0) printf("Refused %lu unsafe entries\r\n", static_cast<unsigned long>(stats.refused));
        if (stats.skipped > 0) printf("Skipped %lu unsupported entries\r\n", static_cast<unsigned long>(stats.skipped));
        printf("Decompression %s in %lu ticks \r\n", ok ? "success" : "failed",
               static_cast<unsigned long>(dexi_get_tick() - start));
    } else {
        printf("Failed to open archive\r\n");
    }
    tar_archive_free(archive);
    dexi_string_free(destination);
}

void command_format(Context* c) {
    printf("Formatting \"%s\", All data will be lost! Are you sure (y/n)?\r\n", c->path);
    // The question must be on the screen before confirmed starts waiting for a key.
    fflush(stdout);
    if (!confirmed(c->pipe)) return;
    printf("Formatting, please wait...\r\n");
    // Formatting starts at once after this, so without the flush the user might see the notice
    // only when the work is over.
    fflush(stdout);
    const FS_Error error = storage_sd_format(c->storage, c->path);
    if (error != FSE_OK) {
        print_error(error);
        return;
    }
    printf("Patition was successfully formatted.\r\n");
}

void command_mkfs(Context* c) {
    printf("Creating filesystem on \"%s\". All data will be lost and device will be rebooted! Are you sure (y/n)?\r\n",
           c->path);
    fflush(stdout);
    // Nothing has been changed up to here, so n or a lost session leaves the device as it was.
    if (!confirmed(c->pipe)) return;
    printf("Creating filesystem, please wait...\r\n");
    fflush(stdout);
    const FS_Error error = storage_sd_make_filesystem(c->storage, c->path);
    if (error != FSE_OK) {
        print_error(error);
        return;
    }
    printf("Filesystem was successfully created.\r\n");
    // Reached only once the new file system exists: a failure returns above, without resetting the
    // NVM or rebooting.
    dexi_hal_nvm_reset();
    printf("Rebooting...\r\n");
    fflush(stdout);
    // Gives the flushed message time to reach the session before the restart cuts it off.
    dexi_delay_ms(kRebootDelayMs);
    if (dexi_record_exists(RECORD_POWER)) {
        auto* power = static_cast<Power*>(dexi_record_open(RECORD_POWER));
        power_reboot(power, PowerRebootNormal);
        dexi_record_close(RECORD_POWER);
        // Keeps the fallback below from running if power_reboot comes back.
        return;
    }
    // An image without the power service: what its normal reboot does, stop the storage and reset.
    storage_common_shutdown(c->storage);
    dexi_hal_cortex_system_reset();
}

// One row of the command table: storage_cli matches name and calls run, print_usage prints name
// and help.
struct StorageCommand {
    const char* name;
    const char* help;
    void (*run)(Context* c);
};

// Serves both dispatch and the usage text, so a new row makes a command callable and listed. Rows
// print in this order. Names must differ, because the lookup would take the last match.
constexpr StorageCommand kCommands[] = {
    {"write_chunk",
     "read data from cli and append it to file, <args> should contain how many bytes you want to write",
     command_write_chunk},
    {"read_chunks",
     "read data from file and print file size and content to cli, <args> should contain how many bytes you want to "
     "read in block",
     command_read_chunks},
    {"list", "list files and dirs", command_list},
    {"md5", "md5 hash of the file", command_md5},
    {"stat", "info about file or dir", command_stat},
    {"info", "get FS info", command_info},
    {"tree", "list files and dirs, recursive", command_tree},
    {"read", "read text from file and print file size and content to cli", command_read},
    {"write", "read text from cli and append it to file, stops by ctrl+c", command_write},
    {"copy", "copy file to new file, <args> must contain new path", command_copy},
    {"remove", "delete the file or directory", command_remove},
    {"rename", "move file to new file, <args> must contain new path", command_rename},
    {"mkdir", "creates a new directory", command_mkdir},
    {"timestamp", "last modification timestamp", command_timestamp},
    {"extract", "extract tar archive to destination", command_extract},
    {"format", "format filesystem on specified partition", command_format},
    {"mkfs", "create filesystem, path must be \"/\"", command_mkfs},
};

// Names up to this length are followed by two tabs, longer ones by one, so the help texts line up.
// With tab stops every eight columns, "list" ends at 12 and two tabs lead to 24; "timestamp" ends
// at 17 and one tab leads to 24 as well.
constexpr size_t kShortNameMax = 8;

void print_usage() {
    printf("Usage:\r\n");
    printf("storage <cmd> <path> <args>\r\n");
    printf("The path must start with /bkp or /ext\r\n");
    printf("Cmd list:\r\n");
    for (const StorageCommand& command : kCommands) {
        printf("\t%s%s - %s\r\n", command.name, strlen(command.name) <= kShortNameMax ? "\t\t" : "\t", command.help);
    }
}

}  // namespace

// Takes the sub-command and then the path off args, and leaves the remainder for the handler. An
// unknown name or a missing path prints the usage, and the storage record is not opened.
void storage_cli(PipeSide* pipe, DexiString* args, void*) {
    DexiString* name = dexi_string_alloc();
    DexiString* path = dexi_string_alloc();
    const StorageCommand* command = nullptr;
    if (args_read_string_and_trim(args, name)) {
        for (const StorageCommand& candidate : kCommands) {
            if (dexi_string_equal_str(name, candidate.name)) command = &candidate;
        }
    }
    // The name is tested first, so for an unknown command the path is not even read.
    if (command == nullptr || !args_read_probably_quoted_string_and_trim(args, path)) {
        print_usage();
    } else {
        auto* storage = static_cast<Storage*>(dexi_record_open(RECORD_STORAGE));
        // path must not change while the handler runs, since the context holds a pointer into its
        // buffer.
        Context context{storage, pipe, dexi_string_get_cstr(path), args};
        command->run(&context);
        // The record stays open for the whole handler, so handlers use c->storage without opening
        // it again.
        dexi_record_close(RECORD_STORAGE);
    }
    dexi_string_free(path);
    dexi_string_free(name);
}
