// The toolkit reads picture files through the storage service. Paths may carry the toolkit's
// drive letter ("C:/ext/..."); what follows it is a storage path. Files open for reading and must
// exist.
#include <cstring>

#include "anim_file/bin_image_decoder.h"
#include "dexi/core/record.h"
#include "gui/gui_i.h"
#include "storage/storage.h"
#include "toolkit/image.h"

namespace {

constexpr const char* kDrive = "C:";

const char* storage_path(const char* path) {
    return strncmp(path, kDrive, strlen(kDrive)) == 0 ? path + strlen(kDrive) : path;
}

void* open_file(const char* path, void* context) {
    auto* storage = static_cast<Storage*>(context);
    File* file = storage_file_alloc(storage);
    if(!storage_file_open(file, storage_path(path), FSAM_READ, FSOM_OPEN_EXISTING)) {
        storage_file_free(file);
        return nullptr;
    }
    return file;
}

int32_t read_file(void* file, void* buffer, uint32_t size, void*) {
    return int32_t(storage_file_read(static_cast<File*>(file), buffer, size));
}

int64_t file_size(void* file, void*) {
    return int64_t(storage_file_size(static_cast<File*>(file)));
}

void close_file(void* file, void*) {
    storage_file_close(static_cast<File*>(file));
    storage_file_free(static_cast<File*>(file));
}

}  // namespace

void gui_files_install(void) {
    TkFileSystem system{open_file, read_file, file_size, close_file,
                        dexi_record_open(RECORD_STORAGE)};
    tk_file_system_set(&system);
    bin_image_decoder_register();
}
