// Area and colour arithmetic shared by layout, refresh and drawing.
#include "toolkit/types.h"

#include <algorithm>

// Does the rectangle and colour arithmetic with plain values and no shared state. Both corners of
// an area belong to it, so areas that share just one edge pixel overlap. An intersection of
// separate areas is still written to the output, with crossed corners, and reported as false.
bool tk_area_intersect(TkArea* out, const TkArea& a, const TkArea& b) {
    out->x1 = std::max(a.x1, b.x1);
    out->y1 = std::max(a.y1, b.y1);
    out->x2 = std::min(a.x2, b.x2);
    out->y2 = std::min(a.y2, b.y2);
    return !tk_area_is_empty(*out);
}

TkArea tk_area_join(const TkArea& a, const TkArea& b) {
    return TkArea{std::min(a.x1, b.x1), std::min(a.y1, b.y1), std::max(a.x2, b.x2),
                  std::max(a.y2, b.y2)};
}

bool tk_area_contains(const TkArea& outer, const TkArea& inner) {
    return inner.x1 >= outer.x1 && inner.y1 >= outer.y1 && inner.x2 <= outer.x2 &&
           inner.y2 <= outer.y2;
}

bool tk_area_overlaps(const TkArea& a, const TkArea& b) {
    return a.x1 <= b.x2 && b.x1 <= a.x2 && a.y1 <= b.y2 && b.y1 <= a.y2;
}

static uint8_t mix_channel(uint8_t foreground, uint8_t background, uint8_t ratio) {
    // Adding 127 rounds to the nearest value: 255 over 0 at ratio 128 gives 32767 / 255 = 128.
    // Ratio 0 returns the background exactly and 255 the foreground.
    return uint8_t((foreground * uint32_t(ratio) + background * uint32_t(255 - ratio) + 127) / 255);
}

TkColor tk_color_mix(TkColor foreground, TkColor background, uint8_t ratio) {
    return TkColor{mix_channel(foreground.blue, background.blue, ratio),
                   mix_channel(foreground.green, background.green, ratio),
                   mix_channel(foreground.red, background.red, ratio)};
}

TkColor tk_color_darken(TkColor color, uint8_t strength) {
    return tk_color_mix(kTkColorBlack, color, strength);
}

uint8_t tk_color_format_bytes(TkColorFormat format) {
    // Indexed by the format's numeric value, so the entries must stay in the order of the enum.
    static constexpr uint8_t kBytes[] = {3, 4, 1, 1};
    return kBytes[format];
}
