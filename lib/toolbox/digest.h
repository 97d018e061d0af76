// MD5 and SHA-256 digests of files (update bundles, uploaded assets).
#pragma once

#include <cstddef>
#include <cstdint>

#include "dexi/core/string.h"
#include "storage/storage.h"

constexpr size_t kMd5DigestSize = 16;
constexpr size_t kSha256DigestSize = 32;

#ifdef __cplusplus
extern "C" {
#endif

// Opens `path` for reading with the closed handle `file`, digests the whole content and closes it
// again. False when the file cannot be opened or read; `error` (optional) receives the storage
// error either way.
bool md5_calc_file(File* file, const char* path, uint8_t output[kMd5DigestSize], FS_Error* error);
bool sha256_calc_file(File* file, const char* path, uint8_t output[kSha256DigestSize],
                      FS_Error* error);

// The same, as lower-case hexadecimal text in the cleared `output`.
bool md5_string_calc_file(File* file, const char* path, DexiString* output, FS_Error* error);
bool sha256_string_calc_file(File* file, const char* path, DexiString* output, FS_Error* error);

#ifdef __cplusplus
}
#endif
