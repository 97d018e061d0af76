// Cutting UTF-8 text at character boundaries.
#include "toolbox/utf8.h"

#include <cstdint>
#include <cstring>

#include "dexi/core/check.h"

namespace {

constexpr size_t kContinuationBytesMax = 3;

bool is_continuation_byte(char c) { return (static_cast<uint8_t>(c) & 0xC0) == 0x80; }

}  // namespace

size_t utf8_prefix_length(const char* text, size_t size_max) {
    dexi_check(text);
    const size_t length = strnlen(text, size_max + 1);
    if (length <= size_max) return length;
    // The byte just past the cut starts a character unless it continues one: then step back to
    // the start of the character it belongs to, which the cut would split. A character has at
    // most three continuation bytes; a longer run is not UTF-8 and is cut where it stands.
    for (size_t back = 0; back <= kContinuationBytesMax && back <= size_max; ++back) {
        if (!is_continuation_byte(text[size_max - back])) return size_max - back;
    }
    return size_max;
}
