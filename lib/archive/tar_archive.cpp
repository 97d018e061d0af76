// Tar archives on the storage. The archive's records come through a TarIo: straight from the file
// for plain archives, or from a stream decoder reading the file for compressed ones, so a
// compressed bundle is unpacked without being expanded to a file first.
#include "archive/tar_archive.h"

#include <cstdlib>
#include <cstring>

#include "archive/compress.h"
#include "archive/tar_stream.h"
#include "dexi/core/check.h"
#include "dexi/core/kernel.h"
#include "dexi/core/log.h"
#include "dexi_hal/rtc.h"
#include "toolbox/path.h"

namespace {

// Reads, writes and unpacks tar archives kept on the storage. Opening settles the mode and puts a
// tar stream on one of two I/O tables: plain file calls, or a decoder that pulls compressed bytes
// from the same file. Unpacking rewinds that stream and passes entries through the name check, the
// filter and the name converter before writing them out, counting the outcomes in the stats.
// Writing an archive needs a header, the data and then padding for a file, and one closing
// finalize after the last entry. Both directions compare paths with the archive's own, so that it
// is neither overwritten nor packed into itself.
constexpr char kTag[] = "TarArch";
constexpr uint16_t kNameBufferSize = 256;
constexpr size_t kTarMagicOffset = 257;
// The literal is split so that the NUL escape does not swallow the two digits after it as octal.
// Without the terminator it is 8 bytes long.
constexpr char kTarMagic[] = "ustar\0" "00";
constexpr uint32_t kFileMode = 0644;
constexpr uint32_t kDirectoryMode = 0755;

// The stream under the tar records of a compressed archive.
struct CompressStream {
    // The same handle as the archive's stream. It is closed through this struct but freed by
    // tar_archive_free.
    File* stream;
    CompressStreamDecoder* decoder;
    // Stays 0 for gzip, whose decoder is fed the file from its first byte.
    size_t header_skip;  // bytes before the compressed data
};

}  // namespace

struct TarArchive {
    Storage* storage;
    File* stream;
    // Null until an open succeeds, and so also the sign that the archive is open.
    TarStream* tar;
    // The path given to open, kept to recognize the archive among the files being packed or
    // unpacked.
    DexiString* path;
    tar_unpack_file_cb unpack_cb;
    void* unpack_cb_context;
    TarArchiveEntryReport report;
    void* report_context;
    // Covers the latest unpack only; each unpack clears it first.
    TarArchiveUnpackStats stats;
};

namespace {

// ---- I/O over the file ---------------------------------------------------------------------------

int32_t file_read(void* context, void* data, size_t size) {
    // All or nothing: a short read is an error, so a truncated archive cannot pass off a partial
    // record as a whole one.
    return storage_file_read(static_cast<File*>(context), data, size) == size ? static_cast<int32_t>(size)
                                                                              : TarResultReadError;
}

int32_t file_write(void* context, const void* data, size_t size) {
    return storage_file_write(static_cast<File*>(context), data, size) == size ? static_cast<int32_t>(size)
                                                                               : TarResultWriteError;
}

int32_t file_seek(void* context, size_t position) {
    // Storage offsets have 32 bits; a larger position is refused instead of being cut to a wrong
    // one.
    if (position > UINT32_MAX) return TarResultSeekError;
    return storage_file_seek(static_cast<File*>(context), static_cast<uint32_t>(position), true) ? 0
                                                                                                 : TarResultSeekError;
}

int32_t file_close(void* context) {
    // Closes the file but leaves the File object to tar_archive_free.
    storage_file_close(static_cast<File*>(context));
    return 0;
}

constexpr TarIo kFileIo = {file_read, file_write, file_seek, file_close};

// ---- I/O over a decoder --------------------------------------------------------------------------

int32_t compressed_source_read(void* context, uint8_t* buffer, size_t size) {
    File* file = static_cast<File*>(context);
    const size_t read = storage_file_read(file, buffer, size);
    // Unlike file_read, this may return fewer bytes than asked, and 0 at the end of the file. Only
    // the error code tells that end from a failed read.
    if (read == 0 && storage_file_get_error(file) != FSE_OK) return -1;
    return static_cast<int32_t>(read);
}

int32_t compressed_read(void* context, void* data, size_t size) {
    auto* compressed = static_cast<CompressStream*>(context);
    return compress_stream_decoder_read(compressed->decoder, static_cast<uint8_t*>(data), size)
               ? static_cast<int32_t>(size)
               : TarResultReadError;
}

int32_t compressed_seek(void* context, size_t position) {
    auto* compressed = static_cast<CompressStream*>(context);
    if (position == 0) {
        // The file goes back to the first compressed byte before the decoder is reset, because the
        // decoder takes its input from wherever the file stands.
        const bool ok = storage_file_seek(compressed->stream, static_cast<uint32_t>(compressed->header_skip), true) &&
                        compress_stream_decoder_reset(compressed->decoder);
        return ok ? 0 : TarResultSeekError;
    }
    // The decoder only goes forward: going back means starting again from the first byte.
    if (position < compress_stream_decoder_tell(compressed->decoder) && compressed_seek(context, 0) != 0) {
        return TarResultSeekError;
    }
    return compress_stream_decoder_seek(compressed->decoder, position) ? 0 : TarResultSeekError;
}

int32_t compressed_close(void* context) {
    auto* compressed = static_cast<CompressStream*>(context);
    // The decoder reads from the file, so it goes first. The context itself is freed here too and
    // must not be used after closing.
    compress_stream_decoder_free(compressed->decoder);
    storage_file_close(compressed->stream);
    free(compressed);
    return 0;
}

// There is no write function: compressed archives can only be read.
constexpr TarIo kCompressedIo = {compressed_read, nullptr, compressed_seek, compressed_close};

// ---- Opening ---------------------------------------------------------------------------------------

bool read_at(File* file, uint32_t offset, uint8_t* data, size_t size) {
    // True only when all the bytes were read, so callers never compare a half-filled buffer.
    return storage_file_seek(file, offset, true) && storage_file_read(file, data, size) == size;
}

bool detect_archive_mode(TarArchive* archive, const char* path, TarOpenMode* mode) {
    // Looks through a handle of its own, leaving the archive's stream unopened for
    // tar_archive_open.
    File* file = storage_file_alloc(archive->storage);
    if (!storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        DEXI_LOG_E(kTag, "Cannot open file: %s", path);
        storage_file_free(file);
        return false;
    }
    uint8_t head[4] = {};
    uint8_t magic[sizeof(kTarMagic) - 1] = {};
    // False for a file shorter than 4 bytes, which then falls through to the tar cases.
    const bool have_head = read_at(file, 0, head, sizeof(head));
    if (have_head && memcmp(head, "HSDS", 4) == 0) {
        DEXI_LOG_D(kTag, "Heatshrink detected");
        *mode = TarOpenModeReadHeatshrink;
    } else if (have_head && head[0] == 0x1F && head[1] == 0x8B && head[2] == 0x08) {
        DEXI_LOG_D(kTag, "Gzip detected");
        *mode = TarOpenModeReadGzip;
    } else if (read_at(file, kTarMagicOffset, magic, sizeof(magic)) && memcmp(magic, kTarMagic, sizeof(magic)) == 0) {
        DEXI_LOG_D(kTag, "Tarball detected");
        *mode = TarOpenModeRead;
    } else {
        // Still a success: whether the file really is a tar shows only when its records are read.
        DEXI_LOG_W(kTag, "File format cannot be recognized, assuming TAR");
        *mode = TarOpenModeRead;
    }
    storage_file_free(file);
    return true;
}

// Expects the archive's stream freshly opened at its start. On failure the tar stays null and
// closing the file is left to the caller; on success the new struct belongs to the tar stream and
// is freed by compressed_close.
bool open_compressed(TarArchive* archive, CompressType type) {
    auto* compressed = static_cast<CompressStream*>(calloc(1, sizeof(CompressStream)));
    compressed->stream = archive->stream;
    if (type == CompressTypeHeatshrink) {
        uint8_t header[kHeatshrinkStreamHeaderSize];
        // Besides checking the header, this read leaves the file at the first compressed byte, the
        // same place header_skip leads back to.
        if (storage_file_read(archive->stream, header, sizeof(header)) != sizeof(header) ||
            memcmp(header, "HSDS", 4) != 0) {
            free(compressed);
            return false;
        }
        compressed->header_skip = kHeatshrinkStreamHeaderSize;
        const CompressConfigHeatshrink config = {header[5], header[6], kTarArchiveHeatshrinkInputBuffer};
        compressed->decoder = compress_stream_decoder_alloc(type, &config, compressed_source_read, archive->stream);
    } else {
        compressed->decoder = compress_stream_decoder_alloc(type, nullptr, compressed_source_read, archive->stream);
    }
    if (compressed->decoder == nullptr) {
        free(compressed);
        return false;
    }
    archive->tar = tar_stream_alloc(&kCompressedIo, compressed);
    return true;
}

// ---- Extraction ------------------------------------------------------------------------------------

enum class NameCheck : uint8_t { Usable, Root, Refused };

// The name as a relative path of clean components ("./" and empty components dropped).
NameCheck check_name(const TarEntry* entry, DexiString* clean) {
    // For example "./a//b/" becomes "a/b", "./" is Root, and "/a" or "a/../b" is Refused.
    if (entry->name_unusable) return NameCheck::Refused;
    const char* name = dexi_string_get_cstr(entry->name);
    if (strchr(name, '\\') != nullptr) return NameCheck::Refused;
    const bool absolute = name[0] == '/';
    dexi_string_reset(clean);
    const char* component = name;
    while (*component != '\0') {
        const char* end = strchr(component, '/');
        const size_t length = end ? static_cast<size_t>(end - component) : strlen(component);
        // Refused wherever it stands, even where the path as a whole would stay inside, so no
        // component can lead upwards.
        if (length == 2 && component[0] == '.' && component[1] == '.') return NameCheck::Refused;
        if (length > 0 && !(length == 1 && component[0] == '.')) {
            if (!dexi_string_empty(clean)) dexi_string_push_back(clean, '/');
            for (size_t i = 0; i < length; ++i) dexi_string_push_back(clean, component[i]);
        }
        // Steps over the slash as well. The last component has none, so the pointer then lands on
        // the terminator and ends the loop.
        component += length + (end ? 1 : 0);
    }
    // Tested before the absolute case, so "/" alone counts as Root while "/a" is refused.
    if (dexi_string_empty(clean)) return NameCheck::Root;
    return absolute ? NameCheck::Refused : NameCheck::Usable;
}

bool open_with_retries(TarArchive* archive, File* file, const char* path, FS_AccessMode access, FS_OpenMode mode) {
    for (uint8_t tries_left = kTarArchiveOpenTries; tries_left > 0; --tries_left) {
        if (storage_file_open(file, path, access, mode)) return true;
        DEXI_LOG_W(kTag, "Failed to open '%s', reties: %d", path, tries_left - 1);
        // The same File is used for the next try, so the failed open is closed first.
        storage_file_close(file);
        // The pause also follows the last failed try, so giving up costs kTarArchiveOpenTries
        // pauses.
        dexi_delay_ms(kTarArchiveOpenRetryMs);
    }
    return false;
}

// A name beside `target` that holds nothing yet, so that a file of the owner is never overwritten.
bool free_name_beside(Storage* storage, const char* target, DexiString* temporary) {
    for (uint32_t number = 0; number < kTarArchiveTemporaryNamesMax; ++number) {
        if (number == 0) {
            dexi_string_printf(temporary, "%s%s", target, kTarArchiveTemporarySuffix);
        } else {
            dexi_string_printf(temporary, "%s%s%lu", target, kTarArchiveTemporarySuffix,
                               static_cast<unsigned long>(number));
        }
        if (!storage_common_exists(storage, dexi_string_get_cstr(temporary))) return true;
    }
    return false;
}

bool copy_entry_data(TarArchive* archive, File* file) {
    uint8_t* piece = static_cast<uint8_t*>(malloc(kTarArchiveCopyPiece));
    bool ok = true;
    while (ok) {
        const int32_t read = tar_stream_read_data(archive->tar, piece, kTarArchiveCopyPiece);
        if (read == 0) break;
        ok = read > 0 && storage_file_write(file, piece, static_cast<size_t>(read)) == static_cast<size_t>(read);
    }
    free(piece);
    return ok;
}

// The entry's data goes to a temporary name first and takes the real name only once all of it was
// written, so a cut archive or a failed write never leaves a cut file (nor replaces a whole one)
// under the entry's name.
bool extract_file(TarArchive* archive, const char* target) {
    DexiString* temporary = dexi_string_alloc();
    bool ok = free_name_beside(archive->storage, target, temporary);
    const char* temporary_path = dexi_string_get_cstr(temporary);
    bool created = false;
    if (ok) {
        File* file = storage_file_alloc(archive->storage);
        ok = created = open_with_retries(archive, file, temporary_path, FSAM_WRITE, FSOM_CREATE_ALWAYS);
        ok = ok && copy_entry_data(archive, file);
        // Closing completes the content on the volume; a failure there leaves it incomplete.
        if (created && !storage_file_close(file)) ok = false;
        storage_file_free(file);
    }
    if (ok) {
        const FS_Error error = storage_common_rename(archive->storage, temporary_path, target);
        if (error != FSE_OK) {
            DEXI_LOG_E(kTag, "Failed to rename '%s' to '%s': %s", temporary_path, target, storage_error_get_desc(error));
            ok = false;
        }
    }
    if (!ok && created) storage_simply_remove(archive->storage, temporary_path);
    dexi_string_free(temporary);
    return ok;
}

void report(TarArchive* archive, bool is_directory, const char* name) {
    if (archive->report) archive->report(is_directory, name, archive->report_context);
}

// False ends the extraction with an error.
bool unpack_entry(TarArchive* archive, const TarEntry* entry, const char* destination, TarArchiveNameConverter converter,
                  DexiString* clean, DexiString* target) {
    const char* name = entry->name_unusable ? "(unusable name)" : dexi_string_get_cstr(entry->name);
    const bool is_directory = entry->type == TarEntryTypeDirectory;
    const bool is_link = entry->type == TarEntryTypeHardLink || entry->type == TarEntryTypeSymbolicLink;
    const NameCheck check = check_name(entry, clean);
    // Refusing returns true: the entry is counted and the rest of the archive is still unpacked.
    // Coming before the filter, it keeps these entries from the callback.
    if (is_link || check == NameCheck::Refused) {
        DEXI_LOG_W(kTag, "refusing entry \"%s\"", name);
        archive->stats.refused++;
        return true;
    }
    // The filter sees the name as the archive spells it, not the cleaned one.
    if (archive->unpack_cb && !archive->unpack_cb(name, is_directory, archive->unpack_cb_context)) {
        DEXI_LOG_W(kTag, "filter: skipping entry \"%s\"", name);
        archive->stats.skipped++;
        return true;
    }
    if (is_directory) {
        // An entry such as "./" stands for the destination itself; it is neither created, counted
        // nor reported.
        if (check == NameCheck::Root) return true;
        path_concat(destination, dexi_string_get_cstr(clean), target);
        if (path_recursive_create_dir(archive->storage, dexi_string_get_cstr(target)) != FSE_OK) {
            DEXI_LOG_E(kTag, "Failed to create directory '%s'", dexi_string_get_cstr(target));
            return false;
        }
        archive->stats.directories++;
        report(archive, true, name);
        return true;
    }
    // A regular entry whose name cleans to nothing has no file to write to, so it is skipped along
    // with the unsupported types.
    if (entry->type != TarEntryTypeRegular || check == NameCheck::Root) {
        DEXI_LOG_W(kTag, "not extracting unsupported type \"%s\"", name);
        archive->stats.skipped++;
        return true;
    }
    DEXI_LOG_D(kTag, "Extracting %u bytes to '%s'", static_cast<unsigned>(entry->size), name);
    // Edits the cleaned name in place, for files only; directory entries keep theirs. It has to
    // run before the target is built and compared with the archive's path.
    if (converter) converter(clean);
    path_concat(destination, dexi_string_get_cstr(clean), target);
    // Writing over the archive itself would wait for ever on its own open handle.
    if (storage_common_equivalent_path(archive->storage, dexi_string_get_cstr(target), dexi_string_get_cstr(archive->path))) {
        DEXI_LOG_W(kTag, "refusing entry \"%s\"", name);
        archive->stats.refused++;
        return true;
    }
    DexiString* folder = dexi_string_alloc();
    // Taken from the final target, so a folder brought in by the converter is created too.
    path_extract_dirname(dexi_string_get_cstr(target), folder);
    // Archives need not list the folders of their files.
    bool ok = path_recursive_create_dir(archive->storage, dexi_string_get_cstr(folder)) == FSE_OK &&
              extract_file(archive, dexi_string_get_cstr(target));
    dexi_string_free(folder);
    if (!ok) {
        DEXI_LOG_E(kTag, "Failed to extract '%s'", dexi_string_get_cstr(target));
        return false;
    }
    archive->stats.files++;
    // Reported only after the data is fully written, and under the archive's own spelling of the
    // name.
    report(archive, false, name);
    return true;
}

// ---- Writing ---------------------------------------------------------------------------------------

bool writable(TarArchive* archive) { return archive->tar != nullptr && archive->stream != nullptr; }

}  // namespace

TarArchive* tar_archive_alloc(Storage* storage) {
    dexi_check(storage);
    // Zeroed memory means not open, no filter, no report and empty stats.
    auto* archive = static_cast<TarArchive*>(calloc(1, sizeof(TarArchive)));
    archive->storage = storage;
    archive->stream = storage_file_alloc(storage);
    archive->path = dexi_string_alloc();
    return archive;
}

bool tar_archive_open(TarArchive* archive, const char* path, TarOpenMode mode) {
    dexi_check(archive);
    dexi_check(path);
    // Nothing sets tar back to null, so one archive object can be opened successfully only once.
    dexi_check(archive->tar == nullptr);
    // Detection replaces the auto mode with a concrete one, so the code below never meets it.
    if (mode == TarOpenModeReadAuto && !detect_archive_mode(archive, path, &mode)) return false;
    const bool write = mode == TarOpenModeWrite;
    // Any other mode is turned away before a file is opened or, for writing, created.
    if (!write && mode != TarOpenModeRead && mode != TarOpenModeReadGzip && mode != TarOpenModeReadHeatshrink) {
        return false;
    }
    if (!storage_file_open(archive->stream, path, write ? FSAM_WRITE : FSAM_READ,
                           write ? FSOM_CREATE_ALWAYS : FSOM_OPEN_EXISTING)) {
        storage_file_close(archive->stream);
        return false;
    }
    // Must be set before any entry is packed or unpacked, since both compare against it.
    dexi_string_set_str(archive->path, path);
    bool ok = true;
    if (mode == TarOpenModeRead || write) {
        archive->tar = tar_stream_alloc(&kFileIo, archive->stream);
    } else {
        ok = open_compressed(archive, mode == TarOpenModeReadGzip ? CompressTypeGzip : CompressTypeHeatshrink);
    }
    // The tar is still null here, so the same object may be opened again.
    if (!ok) storage_file_close(archive->stream);
    return ok;
}

void tar_archive_free(TarArchive* archive) {
    dexi_check(archive);
    // The tar stream works on the file, so it is freed before the File object.
    if (archive->tar) tar_stream_free(archive->tar);
    storage_file_free(archive->stream);
    dexi_string_free(archive->path);
    free(archive);
}

void tar_archive_set_file_callback(TarArchive* archive, tar_unpack_file_cb callback, void* context) {
    dexi_check(archive);
    archive->unpack_cb = callback;
    archive->unpack_cb_context = context;
}

void tar_archive_set_entry_report(TarArchive* archive, TarArchiveEntryReport report_cb, void* context) {
    dexi_check(archive);
    archive->report = report_cb;
    archive->report_context = context;
}

TarArchiveUnpackStats tar_archive_get_unpack_stats(const TarArchive* archive) {
    dexi_check(archive);
    // Returned by value, and meaningful after a failed unpack too: it then holds the counts up to
    // the failure.
    return archive->stats;
}

bool tar_archive_unpack_to(TarArchive* archive, const char* destination, TarArchiveNameConverter converter) {
    dexi_check(archive);
    dexi_check(destination);
    // Cleared before the open check, so even a call on an unopened archive leaves no old counts
    // behind.
    archive->stats = {};
    if (archive->tar == nullptr) return false;
    DEXI_LOG_I(kTag, "Restoring '%s'", destination);
    TarEntry entry;
    tar_entry_init(&entry);
    // Both strings are scratch space that unpack_entry refills, shared to spare an allocation per
    // entry.
    DexiString* clean = dexi_string_alloc();
    DexiString* target = dexi_string_alloc();
    // Lets an archive be unpacked more than once, each time from its first entry.
    TarResult result = tar_stream_rewind(archive->tar);
    bool ok = result == TarResultOk;
    while (ok) {
        result = tar_stream_next(archive->tar, &entry);
        if (result != TarResultOk) break;
        ok = unpack_entry(archive, &entry, destination, converter, clean, target);
    }
    // The loop ends either with ok false, from an entry that could not be extracted, or with a
    // result other than Ok. Of those results only End means that the whole archive was read.
    if (ok && result != TarResultEnd) {
        DEXI_LOG_E(kTag, "Archive read failed: %d", result);
        ok = false;
    }
    dexi_string_free(target);
    dexi_string_free(clean);
    tar_entry_deinit(&entry);
    if (archive->stats.refused > 0) DEXI_LOG_W(kTag, "Refused %lu entries", static_cast<unsigned long>(archive->stats.refused));
    // Refused and skipped entries do not make this false; a caller that cares must look at the
    // stats.
    return ok;
}

bool tar_archive_dir_add_element(TarArchive* archive, const char* dirpath) {
    dexi_check(archive);
    dexi_check(dirpath);
    if (!writable(archive)) return false;
    // A trailing slash is how tar names mark a directory. With size 0 there is no data or padding
    // to follow.
    DexiString* name = dexi_string_alloc_printf("%s/", dirpath);
    const bool ok = tar_stream_write_header(archive->tar, dexi_string_get_cstr(name), 0, TarEntryTypeDirectory,
                                           kDirectoryMode, dexi_hal_rtc_get_timestamp()) == TarResultOk;
    dexi_string_free(name);
    return ok;
}

// The length is fixed here, before any data: the blocks added afterwards must sum to exactly
// data_len, followed by tar_archive_file_finalize.
bool tar_archive_file_add_header(TarArchive* archive, const char* path, uint64_t data_len) {
    dexi_check(archive);
    dexi_check(path);
    if (!writable(archive)) return false;
    return tar_stream_write_header(archive->tar, path, data_len, TarEntryTypeRegular, kFileMode,
                                   dexi_hal_rtc_get_timestamp()) == TarResultOk;
}

bool tar_archive_file_add_data_block(TarArchive* archive, const uint8_t* data_block, size_t block_len) {
    dexi_check(archive);
    if (!writable(archive)) return false;
    return tar_stream_write_data(archive->tar, data_block, block_len) == TarResultOk;
}

bool tar_archive_file_finalize(TarArchive* archive) {
    dexi_check(archive);
    // Tar data fills whole 512-byte records: a 700-byte file takes 1024, so 324 bytes of padding
    // follow it.
    return writable(archive) && tar_stream_write_padding(archive->tar) == TarResultOk;
}

bool tar_archive_finalize(TarArchive* archive) {
    dexi_check(archive);
    // Belongs after the last entry, once for the archive.
    return writable(archive) && tar_stream_write_end(archive->tar) == TarResultOk;
}

bool tar_archive_add_file(TarArchive* archive, const char* fs_file_path, const char* archive_fname, uint64_t file_size) {
    dexi_check(archive);
    dexi_check(fs_file_path);
    dexi_check(archive_fname);
    File* source = storage_file_alloc(archive->storage);
    // The source is opened first, so a file that cannot be read leaves no header behind.
    bool ok = open_with_retries(archive, source, fs_file_path, FSAM_READ, FSOM_OPEN_EXISTING) &&
              tar_archive_file_add_header(archive, archive_fname, file_size);
    uint8_t* piece = static_cast<uint8_t*>(malloc(kTarArchiveCopyPiece));
    uint64_t left = file_size;
    while (ok && left > 0) {
        // The 64-bit remainder is narrowed only when it is below the piece size, so the cast loses
        // nothing.
        const size_t wanted = left < kTarArchiveCopyPiece ? static_cast<size_t>(left) : kTarArchiveCopyPiece;
        const size_t read = storage_file_read(source, piece, wanted);
        // A file that shrank since it was listed would leave the header's size wrong.
        ok = read == wanted && tar_archive_file_add_data_block(archive, piece, read);
        left -= read;
    }
    free(piece);
    storage_file_free(source);
    // Padding follows only complete data. A failure after the header leaves the entry incomplete
    // in the archive.
    return ok && tar_archive_file_finalize(archive);
}

bool tar_archive_add_dir(TarArchive* archive, const char* fs_full_path, const char* path_prefix) {
    dexi_check(archive);
    dexi_check(fs_full_path);
    dexi_check(path_prefix);
    DEXI_LOG_I(kTag, "Backing up '%s', '%s'", fs_full_path, path_prefix);
    File* dir = storage_file_alloc(archive->storage);
    bool ok = storage_dir_open(dir, fs_full_path);
    // The function calls itself for subfolders, and each level holds its own name buffer on the
    // stack and its own open directory.
    char name[kNameBufferSize];
    DexiString* storage_path = dexi_string_alloc();
    DexiString* archive_name = dexi_string_alloc();
    FileInfo info;
    while (ok && storage_dir_read(dir, &info, name, sizeof(name))) {
        dexi_string_printf(storage_path, "%s/%s", fs_full_path, name);
        // Without a prefix the bare name is used; joining would give "/name", an absolute name
        // that check_name refuses when unpacking. With prefix "a", the file "b" becomes "a/b".
        if (path_prefix[0] == '\0') {
            dexi_string_set_str(archive_name, name);
        } else {
            dexi_string_printf(archive_name, "%s/%s", path_prefix, name);
        }
        if (file_info_is_dir(&info)) {
            // The folder's own entry goes in before its contents, so it comes first on unpacking
            // as well.
            ok = tar_archive_dir_add_element(archive, dexi_string_get_cstr(archive_name)) &&
                 tar_archive_add_dir(archive, dexi_string_get_cstr(storage_path), dexi_string_get_cstr(archive_name));
        } else if (storage_common_equivalent_path(archive->storage, dexi_string_get_cstr(storage_path),
                                                  dexi_string_get_cstr(archive->path))) {
            continue;  // the archive being written
        } else {
            ok = tar_archive_add_file(archive, dexi_string_get_cstr(storage_path), dexi_string_get_cstr(archive_name),
                                      info.size);
        }
    }
    // The read loop stops alike at the end of the listing and on an error. FSE_NOT_EXIST marks the
    // plain end; any other code means entries may have been missed.
    if (ok && storage_file_get_error(dir) != FSE_NOT_EXIST) ok = false;
    dexi_string_free(archive_name);
    dexi_string_free(storage_path);
    storage_file_free(dir);
    return ok;
}
