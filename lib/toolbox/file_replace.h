// Rewriting a file so that a reset or power loss at any moment leaves either the old or the new
// content, never a mix: the content goes to "<path>.tmp", which then replaces the file in one
// step (the storage service's rename onto an existing file).
#pragma once

#include <cstddef>
#include <cstdint>

#include "storage/storage.h"

constexpr char kFileReplaceTemporarySuffix[] = ".tmp";

enum FileReplaceResult : uint8_t {
    FileReplaceResultOk = 0,
    FileReplaceResultOpenError = 1,    // the temporary file could not be created
    FileReplaceResultWriteError = 2,   // it could not be written in full
    FileReplaceResultRenameError = 3,  // it could not replace the file
};

#ifdef __cplusplus
extern "C" {
#endif

// On any failure the file is left as it was and the temporary file is removed.
FileReplaceResult file_replace_contents(Storage* storage, const char* path, const void* data,
                                        size_t size);

#ifdef __cplusplus
}
#endif
