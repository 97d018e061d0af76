// Directory walker. Only one directory is open at a time: entering a subdirectory closes its
// parent and remembers how many of the parent's entries were read; leaving it reopens the parent
// and skips that many entries. So a walk of any depth costs one handle.
#include "toolbox/dir_walk.h"

#include <cstdlib>

#include "dexi/core/check.h"

namespace {

// Names as long as the file system allows, and the terminator.
constexpr uint16_t kNameSize = 256;

}  // namespace

// State of one walk. `path` is the directory now open in `file`, and `current_index` counts the
// entries read from it so far. `index_list` holds one saved count for each ancestor up to the
// starting directory, so a size of 0 means the walk is at its top level.
struct DirWalk {
    File* file;
    DexiString* path;
    uint32_t* index_list;  // saved entry counts of the parents, a stack
    size_t index_list_size;
    size_t index_list_capacity;
    uint32_t current_index;
    bool recursive;
    DirWalkFilterCb filter_cb;
    void* filter_context;
};

namespace {

void push_index(DirWalk* walk) {
    // The stack grows from 0 to 8 entries and then doubles. Its buffer is kept between walks and
    // released in dir_walk_free.
    if (walk->index_list_size == walk->index_list_capacity) {
        walk->index_list_capacity = walk->index_list_capacity == 0 ? 8 : walk->index_list_capacity * 2;
        walk->index_list = static_cast<uint32_t*>(
            realloc(walk->index_list, walk->index_list_capacity * sizeof(uint32_t)));
    }
    walk->index_list[walk->index_list_size++] = walk->current_index;
}

bool accepted(DirWalk* walk, const char* name, FileInfo* fileinfo) {
    return walk->filter_cb == nullptr || walk->filter_cb(name, fileinfo, walk->filter_context);
}

void cut_to_parent(DexiString* path) {
    const size_t slash = dexi_string_search_rchar(path, '/', 0);
    if (slash != DEXI_STRING_FAILURE) dexi_string_left(path, slash);
}

// Back to the parent of the current directory, just after the subdirectory's entry.
bool resume_parent(DirWalk* walk) {
    storage_dir_close(walk->file);
    cut_to_parent(walk->path);
    // Needs a non-empty stack, which dir_walk_read checks first. If the subdirectory was the
    // parent's third entry, 3 was saved: three entries are read and dropped here, and the next
    // read gives the fourth. This relies on the reopened directory listing its entries in the same
    // order.
    walk->current_index = walk->index_list[--walk->index_list_size];
    if (!storage_dir_open(walk->file, dexi_string_get_cstr(walk->path))) return false;
    for (uint32_t i = 0; i < walk->current_index; ++i) {
        if (!storage_dir_read(walk->file, nullptr, nullptr, 0)) return false;
    }
    return true;
}

void enter(DirWalk* walk, const char* name) {
    // The parent's count must be saved before it is reset for the subdirectory.
    push_index(walk);
    walk->current_index = 0;
    storage_dir_close(walk->file);
    dexi_string_cat_printf(walk->path, "/%s", name);
    storage_dir_open(walk->file, dexi_string_get_cstr(walk->path));
}

}  // namespace

DirWalk* dir_walk_alloc(Storage* storage) {
    dexi_check(storage);
    // Zeroed memory is a valid start: no filter accepts every entry, and an empty stack allocates
    // on its first push.
    DirWalk* walk = static_cast<DirWalk*>(calloc(1, sizeof(DirWalk)));
    walk->file = storage_file_alloc(storage);
    walk->path = dexi_string_alloc();
    walk->recursive = true;
    return walk;
}

void dir_walk_free(DirWalk* walk) {
    dexi_check(walk);
    storage_file_free(walk->file);
    dexi_string_free(walk->path);
    free(walk->index_list);
    free(walk);
}

void dir_walk_set_recursive(DirWalk* walk, bool recursive) {
    dexi_check(walk);
    walk->recursive = recursive;
}

void dir_walk_set_filter_cb(DirWalk* walk, DirWalkFilterCb cb, void* context) {
    dexi_check(walk);
    walk->filter_cb = cb;
    walk->filter_context = context;
}

bool dir_walk_open(DirWalk* walk, const char* path) {
    dexi_check(walk);
    dexi_check(path);
    dexi_string_set_str(walk->path, path);
    walk->index_list_size = 0;
    walk->current_index = 0;
    return storage_dir_open(walk->file, path);
}

DirWalkResult dir_walk_read(DirWalk* walk, DexiString* return_path, FileInfo* fileinfo) {
    dexi_check(walk);
    char name[kNameSize];
    while (true) {
        FileInfo info{};
        if (!storage_dir_read(walk->file, &info, name, sizeof(name))) {
            // FSE_NOT_EXIST is how a directory reports that it has no more entries; any other
            // error ends the walk.
            if (storage_file_get_error(walk->file) != FSE_NOT_EXIST) return DirWalkError;
            if (walk->index_list_size == 0) return DirWalkLast;
            if (!resume_parent(walk)) return DirWalkError;
            continue;
        }
        // Rejected entries count too, since resume_parent skips by raw reads and not by entries
        // returned.
        walk->current_index++;
        const bool returned = accepted(walk, name, &info);
        if (returned) {
            // Must come before enter(), which appends `name` to the path this is built from.
            if (return_path) dexi_string_printf(return_path, "%s/%s", dexi_string_get_cstr(walk->path), name);
            if (fileinfo) *fileinfo = info;
        }
        // The subdirectory is opened before its own entry is returned, so the next call starts
        // with its contents.
        if (file_info_is_dir(&info) && walk->recursive) enter(walk, name);
        if (returned) return DirWalkOK;
    }
}

FS_Error dir_walk_get_error(DirWalk* walk) {
    dexi_check(walk);
    return storage_file_get_error(walk->file);
}

void dir_walk_close(DirWalk* walk) {
    dexi_check(walk);
    if (storage_file_is_open(walk->file)) storage_dir_close(walk->file);
    walk->index_list_size = 0;
    walk->current_index = 0;
}
