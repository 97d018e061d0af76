// Atomic rewrite of a file through a temporary file and a replacing rename.
#include "toolbox/file_replace.h"

#include "dexi/core/check.h"
#include "dexi/core/log.h"

namespace {
constexpr char kTag[] = "FileReplace";
}  // namespace

FileReplaceResult file_replace_contents(Storage* storage, const char* path, const void* data,
                                        size_t size) {
    dexi_check(storage);
    dexi_check(path);
    dexi_check(data || size == 0);

    DexiString* temporary = dexi_string_alloc_printf("%s%s", path, kFileReplaceTemporarySuffix);
    const char* temporary_path = dexi_string_get_cstr(temporary);
    FileReplaceResult result = FileReplaceResultOk;

    File* file = storage_file_alloc(storage);
    if (!storage_file_open(file, temporary_path, FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
        result = FileReplaceResultOpenError;
    } else if (storage_file_write(file, data, size) != size) {
        result = FileReplaceResultWriteError;
    }
    // Closing completes the content on the volume; a failure there leaves it incomplete.
    if (!storage_file_close(file) && result == FileReplaceResultOk) {
        result = FileReplaceResultWriteError;
    }
    storage_file_free(file);

    if (result == FileReplaceResultOk) {
        const FS_Error error = storage_common_rename(storage, temporary_path, path);
        if (error != FSE_OK) {
            DEXI_LOG_E(kTag, "Failed to replace \"%s\": %s", path, storage_error_get_desc(error));
            result = FileReplaceResultRenameError;
        }
    }
    if (result != FileReplaceResultOk) storage_simply_remove(storage, temporary_path);
    dexi_string_free(temporary);
    return result;
}
