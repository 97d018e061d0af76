// The canvas class: an image whose descriptor points at the canvas's own buffer, drawn into by the
// same drawing core as the displays.
#include "toolkit/canvas.h"

#include "dexi/core/check.h"
#include "toolkit/image_i.h"

namespace {

// Wraps a caller's pixel buffer in an image descriptor stored inside the object, and draws into
// that buffer through contexts built from the same descriptor. A buffer has to be set first; until
// the descriptor has data, the drawing calls do nothing. The image part must stay the first
// member, because object pointers are cast straight to this type.
struct TkCanvas {
    TkImage image;
    TkImageDescriptor descriptor;
};

TkCanvas* as_canvas(const TkObject* object) {
    // The class check must come before the cast: on another class, the descriptor would lie
    // outside the instance.
    dexi_check(object && tk_object_is_a(object, &tk_canvas_class));
    return reinterpret_cast<TkCanvas*>(const_cast<TkObject*>(object));
}

TkDrawContext context_of(TkCanvas* canvas) {
    TkImageDescriptor& image = canvas->descriptor;
    // Built anew for each drawing call, so a newly set buffer takes effect at once. The descriptor
    // holds its data as const, although the canvas received it writable.
    return tk_draw_context_for_buffer(const_cast<uint8_t*>(image.data), image.width, image.height,
                                      image.stride, image.format);
}

}  // namespace

// The instance size has to be that of the canvas, not of its base, to make room for the
// descriptor.
const TkClass tk_canvas_class = {
    .name = "canvas",
    .base = &tk_image_class,
    .constructor = nullptr,
    .destructor = nullptr,
    .event = nullptr,
    .width_default = 0,
    .height_default = 0,
    .instance_size = sizeof(TkCanvas),
    .focusable = false,
    .editable = false,
};

TkObject* tk_canvas_create(TkObject* parent) {
    return tk_object_create(&tk_canvas_class, parent);
}

void tk_canvas_set_buffer(TkObject* object, uint8_t* buffer, uint16_t width, uint16_t height,
                          TkColorFormat format) {
    TkCanvas* canvas = as_canvas(object);
    dexi_check(buffer && width && height);
    dexi_check(format == TkColorFormatRgb888 || format == TkColorFormatArgb8888);
    // Rows are packed without padding: 100 by 20 pixels in RGB888 need a stride of 300 and 6000
    // bytes in total.
    uint32_t stride = uint32_t(width) * tk_color_format_bytes(format);
    canvas->descriptor = TkImageDescriptor{format, width, height, stride, buffer, stride * height};
    // The image is handed the address of the descriptor inside the object, so a later call
    // rewrites that same descriptor with the new buffer.
    tk_image_set_descriptor(object, &canvas->descriptor);
}

const TkImageDescriptor* tk_canvas_get_descriptor(const TkObject* object) {
    return &as_canvas(object)->descriptor;
}

void tk_canvas_set_pixel(TkObject* object, TkCoord x, TkCoord y, TkColor color, TkOpacity opacity) {
    TkCanvas* canvas = as_canvas(object);
    TkImageDescriptor& image = canvas->descriptor;
    if(!image.data || x < 0 || y < 0 || x >= image.width || y >= image.height) return;
    // Both corners are inclusive, so equal corners make exactly one pixel.
    TkArea pixel{x, y, x, y};
    TkRectDescriptor rect{};
    rect.background_color = color;
    rect.background_opacity = opacity;
    TkDrawContext context = context_of(canvas);
    tk_draw_rect(&context, &pixel, &rect);
}

void tk_canvas_fill(TkObject* object, TkColor color, TkOpacity opacity) {
    TkCanvas* canvas = as_canvas(object);
    // Without a buffer this area means nothing; the data check in the rectangle call returns
    // before it is used.
    TkArea all{0, 0, canvas->descriptor.width - 1, canvas->descriptor.height - 1};
    TkRectDescriptor rect{};
    rect.background_color = color;
    rect.background_opacity = opacity;
    tk_canvas_draw_rect(object, &all, &rect);
}

void tk_canvas_draw_rect(TkObject* object, const TkArea* area, const TkRectDescriptor* rect) {
    TkCanvas* canvas = as_canvas(object);
    if(!canvas->descriptor.data) return;
    TkDrawContext context = context_of(canvas);
    tk_draw_rect(&context, area, rect);
}
