// Colours: four bytes in the order blue, green, red, alpha, so that the record read as one
// little-endian 32-bit word is 0xAARRGGBB.
#pragma once

#include <cstdint>

typedef struct {
    uint8_t b;
    uint8_t g;
    uint8_t r;
    uint8_t a;
} Color;

static_assert(sizeof(Color) == 4, "Color is four packed bytes");

#ifdef __cplusplus
extern "C" {
#endif

// 0xRRGGBB to 0xAARRGGBB, fully opaque. A value above 0xFFFFFF is a failed check.
uint32_t color_hex_to_rgb(uint32_t hex);
// 0xRRGGBBAA to 0xAARRGGBB.
uint32_t color_hexa_to_rgb(uint32_t hexa);
// Exactly "#RRGGBBAA" (hexadecimal digits of either case); false for anything else.
bool color_parse_hexa_string(const char* text, Color* out);

#ifdef __cplusplus
}
#endif
