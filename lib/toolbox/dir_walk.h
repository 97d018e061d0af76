// Walks a directory tree with one open directory handle at a time: each entry is returned with
// its full path, the contents of a subdirectory right after the subdirectory's own entry.
#pragma once

#include <cstdint>

#include "dexi/core/string.h"
#include "storage/storage.h"

typedef struct DirWalk DirWalk;

enum DirWalkResult : uint8_t {
    DirWalkOK = 0,
    DirWalkError = 1,
    DirWalkLast = 2,
};

// True to return the entry. Subdirectories are entered whatever the filter answers.
typedef bool (*DirWalkFilterCb)(const char* name, FileInfo* fileinfo, void* context);

#ifdef __cplusplus
extern "C" {
#endif

DirWalk* dir_walk_alloc(Storage* storage);
void dir_walk_free(DirWalk* dir_walk);
// Default: on.
void dir_walk_set_recursive(DirWalk* dir_walk, bool recursive);
void dir_walk_set_filter_cb(DirWalk* dir_walk, DirWalkFilterCb cb, void* context);
bool dir_walk_open(DirWalk* dir_walk, const char* path);
// `return_path` and `fileinfo` may be null.
DirWalkResult dir_walk_read(DirWalk* dir_walk, DexiString* return_path, FileInfo* fileinfo);
FS_Error dir_walk_get_error(DirWalk* dir_walk);
void dir_walk_close(DirWalk* dir_walk);

#ifdef __cplusplus
}
#endif
