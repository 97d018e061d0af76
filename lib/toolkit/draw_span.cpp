// Rounded rows with integer arithmetic only: a corner of radius r is the quarter circle through
// the pixel centres, so the same radius gives the same pixels on every run and every format.
#include "toolkit/draw_span.h"

#include <algorithm>

namespace {

TkCoord integer_square_root(int32_t value) {
    if(value <= 0) return 0;
    int32_t root = 0;
    int32_t bit = 1 << 30;
    while(bit > value) bit >>= 2;
    while(bit) {
        if(value >= root + bit) {
            value -= root + bit;
            root = (root >> 1) + bit;
        } else {
            root >>= 1;
        }
        bit >>= 2;
    }
    return root;
}

TkCoord corner_inset(const TkArea* area, TkCoord radius, TkCoord y) {
    if(radius <= 0) return 0;
    TkCoord rows_in = std::min(y - area->y1, area->y2 - y);
    if(rows_in >= radius) return 0;
    // Twice the distance from the circle's centre row, twice the half width at that row.
    int32_t twice_vertical = 2 * radius - 2 * rows_in - 1;
    int32_t twice_half_width = integer_square_root(4 * radius * radius - twice_vertical * twice_vertical);
    return radius - (twice_half_width + 1) / 2;
}

}  // namespace

bool tk_draw_rounded_row(const TkArea* area, TkCoord radius, TkCoord y, TkCoord* x1, TkCoord* x2) {
    if(y < area->y1 || y > area->y2) return false;
    radius = std::min({radius, tk_area_width(*area) / 2, tk_area_height(*area) / 2});
    TkCoord inset = corner_inset(area, radius, y);
    *x1 = area->x1 + inset;
    *x2 = area->x2 - inset;
    return *x1 <= *x2;
}

bool tk_draw_span(const TkDrawContext* context, const TkArea* area, TkCoord radius, TkCoord y,
                  TkCoord* x1, TkCoord* x2) {
    if(y < context->clip.y1 || y > context->clip.y2) return false;
    if(radius <= 0) {
        if(y < area->y1 || y > area->y2) return false;
        *x1 = area->x1;
        *x2 = area->x2;
    } else if(!tk_draw_rounded_row(area, radius, y, x1, x2)) {
        return false;
    }
    *x1 = std::max(*x1, context->clip.x1);
    *x2 = std::min(*x2, context->clip.x2);
    if(context->round_radius > 0) {
        TkCoord clip_x1 = 0;
        TkCoord clip_x2 = 0;
        if(!tk_draw_rounded_row(&context->round_clip, context->round_radius, y, &clip_x1, &clip_x2)) {
            return false;
        }
        *x1 = std::max(*x1, clip_x1);
        *x2 = std::min(*x2, clip_x2);
    }
    return *x1 <= *x2;
}
