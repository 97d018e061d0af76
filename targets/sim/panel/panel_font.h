// The window's text: a fixed 6 x 10 bitmap font for printable ASCII, generated at build time from
// the bitmap font Debian's xfonts-base installs (misc-fixed 6x10, public domain).
#pragma once

#include <cstdint>

constexpr int kPanelFontWidth = 6;
constexpr int kPanelFontHeight = 10;
constexpr char kPanelFontFirst = 0x20;
constexpr char kPanelFontLast = 0x7E;

// Row by row from the top; each row's 6 pixels are the top bits of its byte.
extern const uint8_t kPanelFontGlyphs[kPanelFontLast - kPanelFontFirst + 1][kPanelFontHeight];
