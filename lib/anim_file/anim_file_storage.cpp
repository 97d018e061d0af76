// The animation file on the device: bytes come from the storage service, failures go to the log
// and misuse stops the system.
#include <cstdlib>

#include "anim_file/anim_file_i.h"
#include "dexi/core/check.h"
#include "dexi/core/log.h"
#include "storage/storage.h"

namespace {

// Binds the animation loader to a storage file. anim_file_alloc opens the file and passes it on as
// the context of an AnimFileSource, whose callbacks read at absolute offsets and later close and
// free it. A failure gives two log lines: a general one at error level and the particular reason
// at debug level.
constexpr const char* kTag = "AnimFile";

bool storage_read(void* context, uint64_t offset, void* buffer, size_t length) {
    File* file = static_cast<File*>(context);
    // Offsets have 64 bits but the seek takes 32, so a larger one fails here instead of wrapping
    // to an earlier place.
    if (offset > UINT32_MAX || !storage_file_seek(file, static_cast<uint32_t>(offset), true)) return false;
    return storage_file_read(file, buffer, length) == length;
}

void storage_close(void* context) {
    File* file = static_cast<File*>(context);
    storage_file_close(file);
    storage_file_free(file);
}

}  // namespace

void anim_file_report_load_error(AnimFileProblem problem) {
    dexi_log_print_format(DexiLogLevelError, kTag, "Load error");
    dexi_log_print_format(DexiLogLevelDebug, kTag, "%s", anim_file_problem_text(problem));
}

void anim_file_misuse() { dexi_crash(nullptr); }

AnimFile* anim_file_alloc(Storage* storage, const char* path) {
    dexi_check(storage != nullptr && path != nullptr);
    File* file = storage_file_alloc(storage);
    if (!storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        anim_file_report_load_error(AnimFileProblem::FileSize);
        // No source takes the file over on this path, so it is freed here.
        storage_file_free(file);
        return nullptr;
    }
    const AnimFileSource source{storage_file_size(file), storage_read, storage_close, file};
    return anim_file_alloc_from_source(source);
}
