// Canvases: an image object over a pixel buffer of its own (24-bit, or premultiplied 32-bit),
// drawn into directly: set a pixel, fill, rectangles with fill and border.
#pragma once

#include "toolkit/draw.h"
#include "toolkit/image.h"

extern const TkClass tk_canvas_class;

TkObject* tk_canvas_create(TkObject* parent);
// The buffer (width × height × bytes of the format) stays the caller's.
void tk_canvas_set_buffer(TkObject* canvas, uint8_t* buffer, uint16_t width, uint16_t height,
                          TkColorFormat format);
const TkImageDescriptor* tk_canvas_get_descriptor(const TkObject* canvas);
// Outside the canvas is ignored. These write the buffer only: invalidate when done.
void tk_canvas_set_pixel(TkObject* canvas, TkCoord x, TkCoord y, TkColor color, TkOpacity opacity);
void tk_canvas_fill(TkObject* canvas, TkColor color, TkOpacity opacity);
void tk_canvas_draw_rect(TkObject* canvas, const TkArea* area, const TkRectDescriptor* rect);
