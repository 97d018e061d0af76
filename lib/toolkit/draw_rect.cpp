// Rectangles: background (colour or two-stop gradient with opacity per stop), rounded corners and
// border, written once for both pixel formats.
#include <algorithm>

#include "toolkit/draw.h"
#include "toolkit/draw_blend.h"
#include "toolkit/draw_span.h"

namespace {

// Paints a rectangle row by row in two passes, background first and border second, so a
// translucent border blends over the background. tk_draw_rect limits the radius and picks the
// pixel format for both passes. Each pass asks tk_draw_span for a row's visible columns, and runs
// of one colour go to fill_span, which overwrites when it can and blends otherwise. Vertical
// gradients need one colour per row; horizontal ones use a table prepared before the rows, or a
// colour per pixel when the table is not ready.
template <class Format>
void fill_span(const TkDrawContext* context, TkCoord y, TkCoord x1, TkCoord x2,
               const typename Format::Source& source, TkOpacity opacity) {
    uint8_t* pixel = context->buffer + y * context->stride + x1 * Format::kBytes;
    if(opacity == kTkOpacityCover && context->blend == TkBlendNormal) {
        Format::write_span(pixel, source, uint32_t(x2 - x1 + 1));
        return;
    }
    for(TkCoord x = x1; x <= x2; x++, pixel += Format::kBytes) {
        Format::blend(pixel, source, opacity, context->blend);
    }
}

// The ratio runs from 0 on the first pixel to 255 on the last, hence the span of length - 1, kept
// at 1 or more for the division. At position 50 of length 101 the ratio is 127; opacity stops 255
// and 55 then give 255 - 99 = 156.
TkColor gradient_color(const TkRectDescriptor* rect, TkCoord position, TkCoord length,
                       TkOpacity* opacity) {
    int32_t span = std::max(length - 1, 1);
    int32_t ratio = std::clamp(position, 0, span) * 255 / span;
    int32_t start = rect->gradient_start_opacity;
    int32_t end = rect->gradient_end_opacity;
    *opacity = TkOpacity(start + (end - start) * ratio / 255);
    return tk_color_mix(rect->gradient_color, rect->background_color, uint8_t(ratio));
}

// A horizontal gradient's colours, worked out once per column rather than once per pixel. Wider
// areas than the table (none on these displays) take the per-pixel path.
template <class Format>
struct GradientColumns {
    static constexpr TkCoord kColumnsMax = 256;
    typename Format::Source source[kColumnsMax];
    TkOpacity opacity[kColumnsMax];
    TkCoord first = 0;
    bool ready = false;

    void prepare(const TkDrawContext* context, const TkArea* area, const TkRectDescriptor* rect,
                 TkOpacity base) {
        // The table starts at the first visible column, so index 0 belongs to column `first` and
        // not to the area's left edge.
        first = std::max(area->x1, context->clip.x1);
        TkCoord last = std::min(area->x2, context->clip.x2);
        // Leaving here keeps `ready` false, and the arrays, which have no initial values, must
        // then not be read.
        if(last - first + 1 > kColumnsMax || last < first) return;
        for(TkCoord x = first; x <= last; x++) {
            TkOpacity stop_opacity = 0;
            // The position counts from the area's own edge, so clipping does not shift the
            // gradient: an area starting at -20 shows position 20 in column 0.
            TkColor color = gradient_color(rect, x - area->x1, tk_area_width(*area), &stop_opacity);
            source[x - first] = Format::source(color);
            opacity[x - first] = tk_opacity_scale(base, stop_opacity);
        }
        ready = true;
    }
};

template <class Format>
void draw_background(const TkDrawContext* context, const TkArea* area, const TkRectDescriptor* rect,
                     TkCoord radius) {
    bool gradient = rect->gradient != TkGradientNone;
    TkOpacity opacity = tk_opacity_scale(context->opacity, rect->background_opacity);
    if(opacity == kTkOpacityTransparent) return;
    auto plain = Format::source(rect->background_color);
    GradientColumns<Format> columns;
    // Done once before the row loop; the columns' colours do not depend on y.
    if(rect->gradient == TkGradientHorizontal) columns.prepare(context, area, rect, opacity);
    for(TkCoord y = std::max(area->y1, context->clip.y1); y <= std::min(area->y2, context->clip.y2); y++) {
        TkCoord x1 = 0;
        TkCoord x2 = 0;
        if(!tk_draw_span(context, area, radius, y, &x1, &x2)) continue;
        if(!gradient) {
            fill_span<Format>(context, y, x1, x2, plain, opacity);
        } else if(rect->gradient == TkGradientVertical) {
            TkOpacity stop_opacity = 0;
            TkColor color = gradient_color(rect, y - area->y1, tk_area_height(*area), &stop_opacity);
            fill_span<Format>(context, y, x1, x2, Format::source(color),
                              tk_opacity_scale(opacity, stop_opacity));
        } else if(columns.ready) {
            uint8_t* pixel = context->buffer + y * context->stride + x1 * Format::kBytes;
            for(TkCoord x = x1; x <= x2; x++, pixel += Format::kBytes) {
                // Stays inside the table because tk_draw_span limits the row to the same area and
                // clip that prepare() used.
                uint32_t column = uint32_t(x - columns.first);
                Format::blend(pixel, columns.source[column], columns.opacity[column], context->blend);
            }
        } else {
            // Fallback for a gradient without a prepared table, with the same colours at the cost
            // of a calculation per pixel.
            for(TkCoord x = x1; x <= x2; x++) {
                TkOpacity stop_opacity = 0;
                TkColor color = gradient_color(rect, x - area->x1, tk_area_width(*area), &stop_opacity);
                fill_span<Format>(context, y, x, x, Format::source(color),
                                  tk_opacity_scale(opacity, stop_opacity));
            }
        }
    }
}

// Draws the ring between the outer rounded area and an inner one, filling each row either whole or
// as a left and a right piece.
template <class Format>
void draw_border(const TkDrawContext* context, const TkArea* area, const TkRectDescriptor* rect,
                 TkCoord radius) {
    TkOpacity opacity = tk_opacity_scale(context->opacity, rect->border_opacity);
    if(rect->border_width <= 0 || opacity == kTkOpacityTransparent) return;
    auto source = Format::source(rect->border_color);
    TkCoord width = rect->border_width;
    TkArea inner{area->x1 + width, area->y1 + width, area->x2 - width, area->y2 - width};
    // Reducing the radius by the border width keeps both curves around the same centre: radius 8
    // and width 2 give 6. A border wider than the radius gets square inner corners.
    TkCoord inner_radius = std::max(radius - width, 0);
    for(TkCoord y = std::max(area->y1, context->clip.y1); y <= std::min(area->y2, context->clip.y2); y++) {
        TkCoord x1 = 0;
        TkCoord x2 = 0;
        if(!tk_draw_span(context, area, radius, y, &x1, &x2)) continue;
        TkCoord inner_x1 = 0;
        TkCoord inner_x2 = 0;
        // Rows in the top or bottom band, or a border so thick that no inside is left, are filled
        // from edge to edge.
        if(y < inner.y1 || y > inner.y2 || tk_area_is_empty(inner) ||
           !tk_draw_rounded_row(&inner, inner_radius, y, &inner_x1, &inner_x2)) {
            fill_span<Format>(context, y, x1, x2, source, opacity);
            continue;
        }
        // The inner columns are not clipped but x1 and x2 are, so min and max keep both pieces
        // inside the clip. Outer 10 to 29 with inner 12 to 27 fills 10 to 11 and 28 to 29.
        if(x1 < inner_x1) fill_span<Format>(context, y, x1, std::min(x2, inner_x1 - 1), source, opacity);
        if(x2 > inner_x2) fill_span<Format>(context, y, std::max(x1, inner_x2 + 1), x2, source, opacity);
    }
}

}  // namespace

void tk_draw_rect(const TkDrawContext* context, const TkArea* area, const TkRectDescriptor* rect) {
    if(tk_area_is_empty(*area)) return;
    // At most half of the shorter side, so opposite corners cannot overlap: radius 50 on a 40 by
    // 20 area becomes 10.
    TkCoord radius = std::min({rect->radius, tk_area_width(*area) / 2, tk_area_height(*area) / 2});
    if(context->format == TkColorFormatL8) {
        draw_background<TkFormatL8>(context, area, rect, radius);
        draw_border<TkFormatL8>(context, area, rect, radius);
    } else if(context->format == TkColorFormatArgb8888) {
        draw_background<TkFormatArgb8888>(context, area, rect, radius);
        draw_border<TkFormatArgb8888>(context, area, rect, radius);
    } else {
        draw_background<TkFormatRgb888>(context, area, rect, radius);
        draw_border<TkFormatRgb888>(context, area, rect, radius);
    }
}

TkDrawContext tk_draw_context_for_buffer(uint8_t* buffer, TkCoord width, TkCoord height,
                                         uint32_t stride, TkColorFormat format) {
    // Zeroing leaves round_radius at 0, which switches the rounded clip off.
    TkDrawContext context{};
    context.buffer = buffer;
    context.stride = stride;
    context.format = format;
    // Area edges are inclusive, so a width of 240 ends at column 239.
    context.clip = TkArea{0, 0, width - 1, height - 1};
    context.opacity = kTkOpacityCover;
    context.blend = TkBlendNormal;
    return context;
}
