// Operations composed of several requests: copy, rename, the "simply" helpers and the next free
// file name. They run in the caller's thread and use only the public requests.
#include <cstdlib>
#include <cstring>

#include "dexi/core/check.h"
#include "storage/storage_i.h"
#include "toolbox/dir_walk.h"
#include "toolbox/path.h"

namespace {

constexpr size_t kCopyBufferSize = 512;
constexpr uint16_t kRemoveNameSize = 257;

// Copies the open `source` into the open `target` to the end; the first failing side's error.
// A short write with no error of its own means the volume is full.
FS_Error copy_stream(File* source, File* target) {
    auto* buffer = static_cast<uint8_t*>(malloc(kCopyBufferSize));
    FS_Error error = FSE_OK;
    while (true) {
        const size_t got = storage_file_read(source, buffer, kCopyBufferSize);
        if (storage_file_get_error(source) != FSE_OK) {
            error = storage_file_get_error(source);
            break;
        }
        if (got == 0) break;
        if (storage_file_write(target, buffer, got) != got) {
            error = storage_file_get_error(target) != FSE_OK ? storage_file_get_error(target) : FSE_DENIED;
            break;
        }
    }
    free(buffer);
    return error;
}

// Never leaves a partial target behind: one that does not hold the whole source is removed.
FS_Error copy_file(Storage* storage, const char* old_path, const char* new_path) {
    File* source = storage_file_alloc(storage);
    File* target = storage_file_alloc(storage);
    FS_Error error = FSE_OK;
    if (!storage_file_open(source, old_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        error = storage_file_get_error(source);
    } else if (!storage_file_open(target, new_path, FSAM_WRITE, FSOM_CREATE_NEW)) {
        error = storage_file_get_error(target);
    } else {
        error = copy_stream(source, target);
        if (error == FSE_OK && !storage_file_sync(target)) error = storage_file_get_error(target);
    }
    const bool target_created = storage_file_is_open(target) && storage_file_get_error(target) != FSE_EXIST;
    storage_file_free(source);
    storage_file_free(target);
    if (error != FSE_OK && target_created) storage_common_remove(storage, new_path);
    return error;
}

// The tree under `old_path` into the new directory `new_path`. The walk keeps one directory open
// at a time and its place in each parent on the heap, so any depth costs the caller's stack the
// same; each entry is copied as soon as the walk returns it.
FS_Error copy_recursive(Storage* storage, const char* old_path, const char* new_path) {
    FS_Error error = storage_common_mkdir(storage, new_path);
    if (error != FSE_OK) return error;
    DexiString* from_root = dexi_string_alloc_set_str(old_path);
    path_cleanup(from_root);
    const size_t root_length = dexi_string_size(from_root);
    DexiString* to_root = dexi_string_alloc_set_str(new_path);
    path_cleanup(to_root);
    DexiString* from = dexi_string_alloc();
    DexiString* to = dexi_string_alloc();
    DirWalk* walk = dir_walk_alloc(storage);
    FileInfo info{};
    if (!dir_walk_open(walk, dexi_string_get_cstr(from_root))) error = dir_walk_get_error(walk);
    while (error == FSE_OK) {
        const DirWalkResult result = dir_walk_read(walk, from, &info);
        if (result == DirWalkLast) break;
        if (result == DirWalkError) {
            error = dir_walk_get_error(walk);
            if (error == FSE_OK) error = FSE_INTERNAL;
            break;
        }
        dexi_string_printf(to, "%s%s", dexi_string_get_cstr(to_root), dexi_string_get_cstr(from) + root_length);
        error = file_info_is_dir(&info) ? storage_common_mkdir(storage, dexi_string_get_cstr(to))
                                        : copy_file(storage, dexi_string_get_cstr(from), dexi_string_get_cstr(to));
    }
    dir_walk_free(walk);
    dexi_string_free(from);
    dexi_string_free(to);
    dexi_string_free(from_root);
    dexi_string_free(to_root);
    return error;
}

// A name beside `path` that is free, for content that is not complete yet.
DexiString* temporary_beside(Storage* storage, const char* path) {
    DexiString* candidate = dexi_string_alloc_printf("%s.part", path);
    for (uint16_t number = 1; storage_common_exists(storage, dexi_string_get_cstr(candidate)); ++number) {
        dexi_string_printf(candidate, "%s.part%u", path, number);
    }
    return candidate;
}

// Between storages: the new content is built under a temporary name and only then takes the
// target's place, so an existing target survives any failure before that.
FS_Error move_between_storages(Storage* storage, const char* old_path, const char* new_path, bool is_dir) {
    // The source must be removable afterwards, or the move would end up a copy.
    bool read_only = false;
    const FS_Error source_state = storage_common_fs_info(storage, old_path, nullptr, nullptr, &read_only);
    if (source_state != FSE_OK) return source_state;
    if (read_only) return FSE_DENIED;
    if (is_dir) {
        const FS_Error error = copy_recursive(storage, old_path, new_path);
        if (error != FSE_OK) return error;
    } else {
        DexiString* temporary = temporary_beside(storage, new_path);
        FS_Error error = copy_file(storage, old_path, dexi_string_get_cstr(temporary));
        if (error == FSE_OK) error = storage_common_rename_in_place(storage, dexi_string_get_cstr(temporary), new_path);
        if (error != FSE_OK) storage_common_remove(storage, dexi_string_get_cstr(temporary));
        dexi_string_free(temporary);
        if (error != FSE_OK) return error;
    }
    return storage_simply_remove_recursive(storage, old_path) ? FSE_OK : FSE_INTERNAL;
}

}  // namespace

FS_Error storage_common_copy(Storage* storage, const char* old_path, const char* new_path) {
    dexi_check(storage != nullptr && old_path != nullptr && new_path != nullptr);
    FileInfo info{};
    const FS_Error error = storage_common_stat(storage, old_path, &info);
    if (error != FSE_OK) return error;
    // A tree copied into itself would never end; a file copied onto itself would wait for ever
    // for its own source to be closed.
    if (storage_common_equivalent_path_ex(storage, old_path, new_path, file_info_is_dir(&info))) {
        return FSE_INVALID_NAME;
    }
    if (!file_info_is_dir(&info)) return copy_file(storage, old_path, new_path);
    return copy_recursive(storage, old_path, new_path);
}

FS_Error storage_common_rename(Storage* storage, const char* old_path, const char* new_path) {
    dexi_check(storage != nullptr && old_path != nullptr && new_path != nullptr);
    FileInfo info{};
    if (storage_common_stat(storage, old_path, &info) != FSE_OK) return FSE_INVALID_NAME;
    const bool is_dir = file_info_is_dir(&info);
    if (is_dir) {
        if (storage_file_exists(storage, new_path)) return FSE_INVALID_NAME;
        if (storage_common_equivalent_path_ex(storage, old_path, new_path, true)) return FSE_INVALID_NAME;
    } else if (storage_common_equivalent_path(storage, old_path, new_path)) {
        return FSE_OK;
    }
    const FS_Error error = storage_common_rename_in_place(storage, old_path, new_path);
    if (error != FSE_NOT_IMPLEMENTED) return error;
    return move_between_storages(storage, old_path, new_path, is_dir);
}

// ---- Convenience -------------------------------------------------------------------------------

bool storage_simply_remove(Storage* storage, const char* path) {
    const FS_Error error = storage_common_remove(storage, path);
    return error == FSE_OK || error == FSE_NOT_EXIST;
}

// Depth first with one directory handle: descend into the first subdirectory found, remove files
// on the way, remove each directory once it is empty and list its parent again.
bool storage_simply_remove_recursive(Storage* storage, const char* path) {
    dexi_check(storage != nullptr && path != nullptr);
    if (storage_simply_remove(storage, path)) return true;
    File* dir = storage_file_alloc(storage);
    DexiString* current = dexi_string_alloc_set_str(path);
    char* name = static_cast<char*>(malloc(kRemoveNameSize));
    FileInfo info{};
    bool ok = true;
    while (ok) {
        if (!storage_dir_open(dir, dexi_string_get_cstr(current))) {
            ok = false;
            break;
        }
        bool descended = false;
        while (storage_dir_read(dir, &info, name, kRemoveNameSize)) {
            if (file_info_is_dir(&info)) {
                dexi_string_cat_printf(current, "/%s", name);
                descended = true;
                break;
            }
            DexiString* file_path = dexi_string_alloc_printf("%s/%s", dexi_string_get_cstr(current), name);
            ok = storage_common_remove(storage, dexi_string_get_cstr(file_path)) == FSE_OK;
            dexi_string_free(file_path);
            if (!ok) break;
        }
        if (ok && !descended && storage_file_get_error(dir) != FSE_NOT_EXIST) ok = false;
        storage_dir_close(dir);
        if (!ok || descended) continue;
        if (storage_common_remove(storage, dexi_string_get_cstr(current)) != FSE_OK) {
            ok = false;
        } else if (dexi_string_cmp_str(current, path) == 0) {
            break;
        } else {
            dexi_string_left(current, dexi_string_search_rchar(current, '/', 0));
        }
    }
    free(name);
    dexi_string_free(current);
    storage_file_free(dir);
    return ok;
}

bool storage_simply_mkdir(Storage* storage, const char* path) {
    const FS_Error error = storage_common_mkdir(storage, path);
    return error == FSE_OK || error == FSE_EXIST;
}

size_t storage_simply_read_entire_file(Storage* storage, const char* path, void* buffer, size_t size) {
    dexi_check(storage != nullptr && path != nullptr && buffer != nullptr && size > 0);
    memset(buffer, 0, size);
    File* file = storage_file_alloc(storage);
    size_t read = 0;
    if (storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) read = storage_file_read(file, buffer, size - 1);
    storage_file_free(file);
    return read;
}

bool storage_simply_write_entire_file(Storage* storage, const char* path, const void* data, size_t length) {
    dexi_check(storage != nullptr && path != nullptr && (data != nullptr || length == 0));
    File* file = storage_file_alloc(storage);
    bool written = false;
    if (storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
        written = storage_file_write(file, data, length) == length && storage_file_get_error(file) == FSE_OK;
        written = storage_file_close(file) && written;
    }
    storage_file_free(file);
    return written;
}

void storage_get_next_filename(Storage* storage, const char* dirname, const char* filename, const char* fileextension,
                               DexiString* nextfilename, uint8_t max_len) {
    dexi_check(storage != nullptr && dirname != nullptr && filename != nullptr && fileextension != nullptr &&
               nextfilename != nullptr);
    DexiString* candidate = dexi_string_alloc_printf("%s/%s%s", dirname, filename, fileextension);
    uint16_t number = 0;
    while (storage_common_stat(storage, dexi_string_get_cstr(candidate), nullptr) == FSE_OK) {
        ++number;
        dexi_string_printf(candidate, "%s/%s%d%s", dirname, filename, number, fileextension);
    }
    if (number > 0 && strlen(filename) < max_len) {
        dexi_string_printf(nextfilename, "%s%d", filename, number);
    } else {
        dexi_string_printf(nextfilename, "%s", filename);
    }
    dexi_string_free(candidate);
}
