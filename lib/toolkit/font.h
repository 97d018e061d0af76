// Bitmap fonts: 1-bit glyphs looked up by code point, generated at build time from the font
// sources of Debian packages by fonts/convert_font.py, with the glyphs drawn for the device in
// fonts/drawn_glyphs.txt over them.
//
// A glyph's box is placed relative to the pen on the baseline: `offset_x` to the right,
// `offset_y` up from the baseline to the box's bottom row. A code point the font lacks is looked up
// in its fallback font, and failing that drawn as the replacement box.
#pragma once

#include <cstddef>
#include <cstdint>

#include "toolkit/types.h"

struct TkGlyph {
    uint32_t code;
    uint32_t bitmap_index;  // first byte of the glyph's rows, bits packed continuously, MSB first
    uint8_t advance;
    uint8_t width;
    uint8_t height;
    int8_t offset_x;
    int8_t offset_y;
};

struct TkFont {
    const char* name;
    uint8_t line_height;
    uint8_t base_line;  // rows below the baseline
    const TkGlyph* glyphs;  // sorted by code
    uint32_t glyph_count;
    const uint8_t* bitmap;
    const TkFont* fallback;
};

// The glyph for `code` in the font or its fallbacks; null when none has it.
const TkGlyph* tk_font_find_glyph(const TkFont* font, uint32_t code, const TkFont** owner);
// Advance of a code point, with the replacement box's advance for a missing one.
TkCoord tk_font_advance(const TkFont* font, uint32_t code);

// Decodes one UTF-8 code point at `text[*index]` and moves the index past it. Malformed bytes
// decode as U+FFFD one byte at a time, so text from outside never stalls the walk.
uint32_t tk_utf8_next(const char* text, size_t* index);

// The fonts of the firmware (fonts/fonts.cmake lists their sources).
extern const TkFont tk_font_ark_numerals_condensed_10;
extern const TkFont tk_font_ark_numerals_regular_10;
extern const TkFont tk_font_ark_numerals_small_10;
extern const TkFont tk_font_ark_regular_10;
extern const TkFont tk_font_ark_regular_12;
extern const TkFont tk_font_ark_regular_20;
extern const TkFont tk_font_bf_4x5;
extern const TkFont tk_font_bf_5x7_condensed_numerals;
extern const TkFont tk_font_bf_5x7;
extern const TkFont tk_font_bf_7x10;
extern const TkFont tk_font_cubic_12;
extern const TkFont tk_font_somybmp_7;
extern const TkFont tk_font_tiny_6;
extern const TkFont tk_font_tiny_5_8;
