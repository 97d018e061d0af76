// UTF-8 text measured by characters rather than bytes, for copying text into fixed-size fields.
#pragma once

#include <cstddef>

#ifdef __cplusplus
extern "C" {
#endif

// The length of the longest prefix of `text` (a terminated text) that has at most `size_max`
// bytes and does not end inside a character, so that a cut copy stays valid UTF-8.
size_t utf8_prefix_length(const char* text, size_t size_max);

#ifdef __cplusplus
}
#endif
