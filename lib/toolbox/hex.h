// Bytes as lower-case hexadecimal text (digests, identities).
#pragma once

#include <cstddef>
#include <cstdint>

#include "dexi/core/string.h"

#ifdef __cplusplus
extern "C" {
#endif

// Clears `out` and appends two lower-case hexadecimal digits per byte.
void hex_bytes_to_string(const uint8_t* bytes, size_t length, DexiString* out);

#ifdef __cplusplus
}
#endif
