// The drawing canvas: a 24-bit picture of a given size that the display test programs draw into
// pixel by pixel, with lines, rectangles and fills. Drawing is bracketed by canvas_draw_begin and
// canvas_draw_end, which nest; the picture is redrawn once, at the outermost end.
// GUI lock held for every call.
#pragma once

#include <cstdint>

#include "gui/widget.h"
#include "toolbox/color.h"

struct Canvas;

extern const TkClass canvas_lvgl_class;

#ifdef __cplusplus
extern "C" {
#endif

// Zero width or height is a failed check.
Canvas* canvas_alloc(Widget* parent, uint16_t width, uint16_t height);
void canvas_free(Canvas* canvas);
Widget* canvas_get_base(Canvas* canvas);
void canvas_draw_begin(Canvas* canvas);
// An end without a begin is a failed check.
void canvas_draw_end(Canvas* canvas);
void canvas_clear(Canvas* canvas);
void canvas_fill(Canvas* canvas);
// The colours' alpha bytes are the fill and line opacities.
void canvas_set_fill_color(Canvas* canvas, Color color);
void canvas_set_line_color(Canvas* canvas, Color color);
void canvas_set_line_width(Canvas* canvas, int32_t width);
// Outside the canvas is ignored.
void canvas_draw_pixel(Canvas* canvas, int32_t x, int32_t y, Color color);
// Both ends included, one pixel wide in the line colour.
void canvas_draw_line(Canvas* canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// Only between begin and end: a border in the line colour and width, filled when `fill`.
void canvas_draw_rect(Canvas* canvas, int32_t x, int32_t y, int32_t width, int32_t height, bool fill);

#ifdef __cplusplus
}
#endif
