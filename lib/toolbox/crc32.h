// CRC-32 (the common reflected one, polynomial 0xEDB88320) of buffers and open files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "storage/storage.h"

// Called with the percentage of the file done.
typedef void (*Crc32ProgressCallback)(uint8_t percent, void* context);

#ifdef __cplusplus
extern "C" {
#endif

// Start with 0; passing a previous result continues the same CRC over more data.
uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size);

// CRC of the whole of an open file, read from its start in 512-byte chunks. An unopened file or a
// failed rewind is a failed check. `progress_cb` may be null.
uint32_t crc32_calc_file(File* file, Crc32ProgressCallback progress_cb, void* context);

#ifdef __cplusplus
}
#endif
