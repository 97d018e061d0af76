// Hexadecimal text of a byte block.
#include "toolbox/hex.h"

#include "dexi/core/check.h"

// Each byte gives its high digit first, so 0xA7 becomes "a7"; reserving two characters per byte
// covers the whole result, and zero length leaves `out` empty.
void hex_bytes_to_string(const uint8_t* bytes, size_t length, DexiString* out) {
    static constexpr char kDigits[] = "0123456789abcdef";
    dexi_check(out);
    dexi_check(bytes || length == 0);
    dexi_string_reset(out);
    dexi_string_reserve(out, length * 2);
    for (size_t i = 0; i < length; ++i) {
        dexi_string_push_back(out, kDigits[bytes[i] >> 4]);
        dexi_string_push_back(out, kDigits[bytes[i] & 0x0F]);
    }
}
