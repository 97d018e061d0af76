// File streams. Seeks are clamped to the file (a target outside it stops at the nearest end and
// reports false). Delete-and-insert builds the whole new content in a scratch file beside the
// original and then renames it over the original, so a reset at any moment leaves either the old
// or the new file, never a mix.
#include "toolbox/file_stream.h"

#include <cstdlib>

#include "dexi/core/check.h"
#include "toolbox/path.h"

namespace {

constexpr char kScratchName[] = ".scratch";
constexpr char kScratchExtension[] = ".pad";
constexpr uint8_t kScratchNameMax = 255;

// `stream_base` must stay the first member: the generic Stream pointer and the FileStream pointer
// are the same address, and file_stream_of casts one to the other.
struct FileStream {
    Stream stream_base;
    File* file;
    Storage* storage;
    DexiString* path;  // of the open file, for reopening after delete-and-insert
    FS_AccessMode access_mode;
};

// The cast does not check the kind of stream, so the pointer must come from file_stream_alloc.
FileStream* file_stream_of(Stream* stream) {
    dexi_check(stream);
    return reinterpret_cast<FileStream*>(stream);
}

void file_stream_free(Stream* stream) {
    FileStream* self = file_stream_of(stream);
    storage_file_free(self->file);
    dexi_string_free(self->path);
    free(self);
}

bool file_stream_eof(Stream* stream) { return storage_file_eof(file_stream_of(stream)->file); }

void file_stream_clean(Stream* stream) {
    FileStream* self = file_stream_of(stream);
    // The rewind comes first so that the file is at offset 0 when it is truncated.
    storage_file_seek(self->file, 0, true);
    storage_file_truncate(self->file);
}

bool file_stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    File* file = file_stream_of(stream)->file;
    // Targets are worked out in signed 64 bits, so a negative offset cannot wrap round. In a
    // 100-byte file, -10 from the end gives 90 and succeeds; +5 from the end gives 105, stops at
    // 100 and returns false.
    const int64_t size = static_cast<int64_t>(storage_file_size(file));
    int64_t target = 0;
    switch (offset_type) {
        case StreamOffsetFromStart: target = offset; break;
        case StreamOffsetFromCurrent: target = static_cast<int64_t>(storage_file_tell(file)) + offset; break;
        case StreamOffsetFromEnd: target = size + offset; break;
        default:
            storage_file_seek(file, 0, true);
            return false;
    }
    if (target < 0) {
        storage_file_seek(file, 0, true);
        return false;
    }
    if (target > size) {
        storage_file_seek(file, static_cast<uint32_t>(size), true);
        return false;
    }
    return storage_file_seek(file, static_cast<uint32_t>(target), true);
}

size_t file_stream_tell(Stream* stream) { return storage_file_tell(file_stream_of(stream)->file); }
size_t file_stream_size(Stream* stream) { return storage_file_size(file_stream_of(stream)->file); }

size_t file_stream_write(Stream* stream, const uint8_t* data, size_t size) {
    return storage_file_write(file_stream_of(stream)->file, data, size);
}

size_t file_stream_read(Stream* stream, uint8_t* data, size_t size) {
    return storage_file_read(file_stream_of(stream)->file, data, size);
}

// Fills the scratch stream with the new content; `position` is where the stream continues.
bool build_new_content(Stream* original, Stream* scratch, size_t delete_size, StreamWriteCB write_callback,
                       const void* context, size_t* position) {
    // The position has to be read before the rewind, as it marks where the deletion and insertion
    // happen. Example: "ABCDEFGH" at position 3, deleting 2 and inserting "xy". "ABC" is copied,
    // the callback writes "xy", `position` becomes 5, the original is moved to offset 5 and the
    // remaining 3 bytes follow, giving "ABCxyFGH".
    const size_t start = stream_tell(original);
    const size_t size = stream_size(original);
    if (!stream_rewind(original) || stream_copy(original, scratch, start) != start) return false;
    // Without a callback nothing is inserted and the call only deletes; `position` then equals
    // `start`.
    if (write_callback != nullptr && !write_callback(scratch, context)) return false;
    *position = stream_tell(scratch);
    // Limits the deletion to what follows the position: asking for 100 with 5 bytes left deletes 5
    // and leaves a rest of 0. Comparing with `size - start` avoids the sum `start + delete_size`,
    // which could overflow for a huge request.
    const size_t deleted = delete_size < size - start ? delete_size : size - start;
    const size_t rest = size - start - deleted;
    if (!stream_seek(original, static_cast<int32_t>(start + deleted), StreamOffsetFromStart)) return false;
    return stream_copy(original, scratch, rest) == rest;
}

// Needs a file opened with write access. The stream keeps its handle object throughout, but the
// file beneath it is closed, replaced and reopened, and on success the position is just after the
// inserted data.
bool file_stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_callback,
                                   const void* context) {
    FileStream* self = file_stream_of(stream);
    if (!storage_file_is_open(self->file) || (self->access_mode & FSAM_WRITE) == 0) return false;
    const DexiString* path = self->path;
    DexiString* folder = dexi_string_alloc();
    DexiString* name = dexi_string_alloc();
    path_extract_dirname(dexi_string_get_cstr(path), folder);
    storage_get_next_filename(self->storage, dexi_string_get_cstr(folder), kScratchName, kScratchExtension, name,
                              kScratchNameMax);
    DexiString* scratch_path =
        dexi_string_alloc_printf("%s/%s%s", dexi_string_get_cstr(folder), dexi_string_get_cstr(name), kScratchExtension);

    Stream* scratch = file_stream_alloc(self->storage);
    size_t position = 0;
    // The steps stop at the first failure, and the close counts as one of them: the rename may
    // only follow once the scratch file is completely written and closed. Until then the original
    // is only read.
    bool ok = file_stream_open(scratch, dexi_string_get_cstr(scratch_path), FSAM_READ_WRITE, FSOM_CREATE_NEW) &&
              build_new_content(stream, scratch, delete_size, write_callback, context, &position) &&
              file_stream_close(scratch);
    stream_free(scratch);
    if (ok) {
        // Closed first because an open file cannot be replaced by a rename.
        storage_file_close(self->file);
        ok = storage_common_rename(self->storage, dexi_string_get_cstr(scratch_path), dexi_string_get_cstr(path)) ==
             FSE_OK;
        // The original (old or new content) is open again in every case.
        const bool reopened =
            storage_file_open(self->file, dexi_string_get_cstr(path), self->access_mode, FSOM_OPEN_EXISTING);
        // A failed rename stays a failure even if the reopening works. The seek is then skipped,
        // since `position` refers to the new content.
        ok = ok && reopened && storage_file_seek(self->file, static_cast<uint32_t>(position), true);
    }
    storage_simply_remove(self->storage, dexi_string_get_cstr(scratch_path));
    dexi_string_free(scratch_path);
    dexi_string_free(name);
    dexi_string_free(folder);
    return ok;
}

// The entries are matched by position, so their order must follow the members of StreamVTable.
constexpr StreamVTable kFileStreamVTable = {
    file_stream_free,  file_stream_eof,   file_stream_clean, file_stream_seek,
    file_stream_tell,  file_stream_size,  file_stream_write, file_stream_read,
    file_stream_delete_and_insert,
};

}  // namespace

// The returned pointer is the base inside the FileStream, and generic stream calls reach the
// functions above through its vtable. No file is open until file_stream_open.
Stream* file_stream_alloc(Storage* storage) {
    dexi_check(storage);
    FileStream* self = static_cast<FileStream*>(calloc(1, sizeof(FileStream)));
    self->stream_base.vtable = &kFileStreamVTable;
    self->storage = storage;
    self->file = storage_file_alloc(storage);
    self->path = dexi_string_alloc();
    return &self->stream_base;
}

bool file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    FileStream* self = file_stream_of(stream);
    // This function is called directly and not through the vtable, so the check catches a stream
    // of another kind before its memory is used as a FileStream.
    dexi_check(self->stream_base.vtable == &kFileStreamVTable);
    // The path and access mode are kept because file_stream_delete_and_insert needs both to place
    // its scratch file and to reopen the original.
    dexi_string_set_str(self->path, path);
    self->access_mode = access_mode;
    return storage_file_open(self->file, path, access_mode, open_mode);
}

bool file_stream_close(Stream* stream) { return storage_file_close(file_stream_of(stream)->file); }

FS_Error file_stream_get_error(Stream* stream) { return storage_file_get_error(file_stream_of(stream)->file); }
