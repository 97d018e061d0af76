// Rewriting a file so that a reset or power loss at any moment leaves either the old or the new
// content, never a mix: the content goes to a temporary file beside it ("<path>.tmp", or
// "<path>.tmp1", ... when that name is taken), which then replaces the file in one step (the
// storage service's rename onto an existing file).
#pragma once

#include <cstddef>
#include <cstdint>

#include "storage/storage.h"

constexpr char kFileReplaceTemporarySuffix[] = ".tmp";
// How many temporary names a writer tries before it gives up.
constexpr uint32_t kFileReplaceTemporaryNamesMax = 16;
// How many writers may be replacing files at the same moment.
constexpr uint32_t kFileReplaceWritersMax = 16;
// How long the replacing step waits for readers of the file to close it.
constexpr uint32_t kFileReplaceReaderWaitMs = 2000;

enum FileReplaceResult : uint8_t {
    FileReplaceResultOk = 0,
    FileReplaceResultOpenError = 1,    // the temporary file could not be created
    FileReplaceResultWriteError = 2,   // it could not be written in full
    FileReplaceResultRenameError = 3,  // it could not replace the file
};

#ifdef __cplusplus
extern "C" {
#endif

// On any failure the file is left as it was and the temporary file is removed. Any number of
// threads may replace one file at once: each writes a temporary file of its own, and the last
// to finish wins.
FileReplaceResult file_replace_contents(Storage* storage, const char* path, const void* data,
                                        size_t size);

#ifdef __cplusplus
}
#endif
