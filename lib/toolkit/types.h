// Basic types of the widget toolkit: coordinates, areas, colours, opacities and the special size
// values (percentages and size-to-content) that styles carry.
//
// The toolkit is not thread-safe: only the GUI thread calls it, or another thread holding the GUI
// lock. Every allocation goes to the firmware heap; nothing is allocated per frame.
#pragma once

#include <cstdint>

typedef int32_t TkCoord;

// Inclusive corners: a 1 × 1 area has x1 == x2.
struct TkArea {
    TkCoord x1;
    TkCoord y1;
    TkCoord x2;
    TkCoord y2;
};

inline TkCoord tk_area_width(const TkArea& area) {
    return area.x2 - area.x1 + 1;
}
inline TkCoord tk_area_height(const TkArea& area) {
    return area.y2 - area.y1 + 1;
}
inline bool tk_area_is_empty(const TkArea& area) {
    return area.x2 < area.x1 || area.y2 < area.y1;
}
// The common part of two areas; false (and `out` empty) when they do not meet.
bool tk_area_intersect(TkArea* out, const TkArea& a, const TkArea& b);
// The smallest area covering both.
TkArea tk_area_join(const TkArea& a, const TkArea& b);
bool tk_area_contains(const TkArea& outer, const TkArea& inner);
bool tk_area_overlaps(const TkArea& a, const TkArea& b);

// Stored in the front format's memory order (blue, green, red), so a colour is written to the
// 24-bit buffer as is.
struct TkColor {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
};

constexpr TkColor tk_color_hex(uint32_t rgb) {
    return TkColor{uint8_t(rgb & 0xFF), uint8_t((rgb >> 8) & 0xFF), uint8_t((rgb >> 16) & 0xFF)};
}
constexpr TkColor kTkColorBlack = tk_color_hex(0x000000);
constexpr TkColor kTkColorWhite = tk_color_hex(0xFFFFFF);
inline bool tk_color_equal(TkColor a, TkColor b) {
    return a.blue == b.blue && a.green == b.green && a.red == b.red;
}
// Gray level of a colour as the 8-bit gray display shows it (integer luma).
inline uint8_t tk_color_luma(TkColor color) {
    return uint8_t((color.red * 77u + color.green * 150u + color.blue * 29u) >> 8);
}
// Mixes `foreground` over `background`: 255 gives the foreground, 0 the background.
TkColor tk_color_mix(TkColor foreground, TkColor background, uint8_t ratio);
// Mixes toward black by `strength` / 255.
TkColor tk_color_darken(TkColor color, uint8_t strength);

typedef uint8_t TkOpacity;
constexpr TkOpacity kTkOpacityTransparent = 0;
constexpr TkOpacity kTkOpacityHalf = 127;
constexpr TkOpacity kTkOpacityCover = 255;
// a × b / 255, rounded down, exact at both ends.
inline TkOpacity tk_opacity_scale(TkOpacity a, TkOpacity b) {
    return TkOpacity((uint32_t(a) * b + 255) >> 8);
}

// Sizes and positions are plain pixels unless they carry one of these marks.
constexpr TkCoord kTkCoordSpecial = 1 << 29;
constexpr TkCoord kTkSizeContent = kTkCoordSpecial | (1 << 20);
constexpr TkCoord tk_percent(int32_t percent) {
    return kTkCoordSpecial | (percent & 0xFFFF);
}
inline bool tk_coord_is_percent(TkCoord value) {
    return (value & kTkCoordSpecial) && value != kTkSizeContent;
}
inline int32_t tk_coord_percent(TkCoord value) {
    return int16_t(value & 0xFFFF);
}
// Resolves a percentage of `reference`; plain values pass through; content resolves to 0.
inline TkCoord tk_coord_resolve(TkCoord value, TkCoord reference) {
    if(value == kTkSizeContent) return 0;
    if(tk_coord_is_percent(value)) return reference * tk_coord_percent(value) / 100;
    return value;
}

enum TkColorFormat : uint8_t {
    TkColorFormatRgb888,    // blue, green, red bytes (front display, canvases)
    TkColorFormatArgb8888,  // blue, green, red, alpha bytes, alpha premultiplied
    TkColorFormatL8,        // one gray byte (back display)
    TkColorFormatA8,        // one alpha byte, drawn in the recolour
};

uint8_t tk_color_format_bytes(TkColorFormat format);
