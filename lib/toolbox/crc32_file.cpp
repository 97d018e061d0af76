// CRC-32 of an open file, with progress for long files (firmware images).
#include "toolbox/crc32.h"

#include <cstdlib>

#include "dexi/core/check.h"

namespace {
constexpr size_t kCrc32FileChunkSize = 512;
}  // namespace

uint32_t crc32_calc_file(File* file, Crc32ProgressCallback progress_cb, void* context) {
    dexi_check(file);
    dexi_check(storage_file_is_open(file));
    dexi_check(storage_file_seek(file, 0, true));

    const uint64_t size = storage_file_size(file);
    uint8_t* chunk = static_cast<uint8_t*>(malloc(kCrc32FileChunkSize));
    uint32_t crc = 0;
    uint64_t position = 0;
    for (;;) {
        const size_t read = storage_file_read(file, chunk, kCrc32FileChunkSize);
        if (read == 0) break;
        crc = crc32_calc_buffer(crc, chunk, read);
        position += read;
        // Progress is reported only at offsets that are multiples of 512, so a short last chunk
        // brings no call: a 1000-byte file reports 51 (512 * 100 / 1000) and nothing after it.
        if (progress_cb && position % kCrc32FileChunkSize == 0 && size > 0) {
            progress_cb(static_cast<uint8_t>(position * 100 / size), context);
        }
        // A chunk shorter than requested ends the loop without another read; a file of exactly
        // 1024 bytes needs a third read, which returns 0.
        if (read < kCrc32FileChunkSize) break;
    }
    free(chunk);
    return crc;
}
