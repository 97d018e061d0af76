// Colour conversions and the "#RRGGBBAA" parser used by the HTTP drawing API and theme files.
#include "toolbox/color.h"

#include "dexi/core/check.h"

namespace {

constexpr char kColorPrefix = '#';
constexpr int kColorHexDigits = 8;

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

uint32_t color_hex_to_rgb(uint32_t hex) {
    dexi_check(hex < 0x1000000u);
    return 0xFF000000u + hex;
}

uint32_t color_hexa_to_rgb(uint32_t hexa) { return (hexa << 24) | (hexa >> 8); }

// The digits are checked one by one rather than through the integer parser: its prefix rules
// would read "#0B1234FF" as "1234FF".
bool color_parse_hexa_string(const char* text, Color* out) {
    dexi_check(text);
    dexi_check(out);
    if (text[0] != kColorPrefix) return false;
    uint32_t rgba = 0;
    for (int i = 1; i <= kColorHexDigits; ++i) {
        const int digit = hex_digit(text[i]);
        if (digit < 0) return false;
        rgba = (rgba << 4) | static_cast<uint32_t>(digit);
    }
    if (text[kColorHexDigits + 1] != '\0') return false;
    out->r = static_cast<uint8_t>(rgba >> 24);
    out->g = static_cast<uint8_t>(rgba >> 16);
    out->b = static_cast<uint8_t>(rgba >> 8);
    out->a = static_cast<uint8_t>(rgba);
    return true;
}
