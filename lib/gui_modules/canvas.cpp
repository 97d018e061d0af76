// The drawing canvas. Rectangles drawn inside a begin/end bracket are queued (the open "layer")
// and rendered into the buffer at the outermost end; pixels and lines go straight in. While a
// bracket is open the display counts as refreshing, so nothing is sent half drawn.
#include "gui_modules/canvas.h"
#include "gui_modules/module_class.h"

#include <cstdlib>
#include <cstring>

#include "dexi/core/check.h"
#include "toolkit/canvas.h"
#include "toolkit/display.h"

namespace {

// Holds the colours, opacities and border width as they were when the rectangle was queued, so
// changing them later in the bracket does not affect it.
struct QueuedRect {
    TkArea area;
    TkRectDescriptor rect;
};

}  // namespace

// draw_buf holds three bytes per pixel and is what the toolkit canvas draws into. layer_count
// never exceeds layer_capacity, and draw_nested counts the brackets still open.
struct Canvas {
    Widget base;
    TkObject* canvas;
    uint8_t* draw_buf;
    Color fill_color;
    Color line_color;
    int32_t line_width;
    uint8_t fill_opacity;
    uint8_t line_opacity;
    QueuedRect* layer;  // rectangles queued in the open bracket
    uint32_t layer_count;
    uint32_t layer_capacity;
    uint32_t draw_nested;
};

namespace {

constexpr Color kWhite = {0xFF, 0xFF, 0xFF, 0xFF};

Canvas* as_canvas(Canvas* canvas) {
    dexi_check(canvas && tk_object_is_a(&canvas->base.object, &canvas_lvgl_class));
    return canvas;
}

// TkColor takes blue first and has no alpha, so callers pass the opacity separately. Pure red (r =
// 255) becomes {0, 0, 255}.
TkColor tk_color_of(Color color) {
    return TkColor{color.b, color.g, color.r};
}

void destructor(const TkClass* klass, TkObject* object) {
    (void)klass;
    auto* canvas = reinterpret_cast<Canvas*>(object);
    // Deleting the canvas inside an open bracket would otherwise leave the display marked as
    // refreshing. Rectangles still queued are dropped undrawn.
    if(canvas->draw_nested) tk_display_set_refreshing(object->display, false);
    free(canvas->draw_buf);
    free(canvas->layer);
    canvas->draw_buf = nullptr;
    canvas->layer = nullptr;
}

// Appends a copy and doubles the array when it is full: 8, 16, 32 and so on. Closing a bracket
// resets only the count, so later brackets reuse the grown array. The copy is skipped on the first
// growth, when there is no old array.
void queue(Canvas* canvas, const QueuedRect& rect) {
    if(canvas->layer_count == canvas->layer_capacity) {
        uint32_t capacity = canvas->layer_capacity ? canvas->layer_capacity * 2 : 8;
        auto* layer = static_cast<QueuedRect*>(calloc(capacity, sizeof(QueuedRect)));
        if(canvas->layer_count) memcpy(layer, canvas->layer, canvas->layer_count * sizeof(QueuedRect));
        free(canvas->layer);
        canvas->layer = layer;
        canvas->layer_capacity = capacity;
    }
    canvas->layer[canvas->layer_count++] = rect;
}

}  // namespace

MODULE_CLASS(canvas_lvgl_class, "canvas", Canvas, nullptr, destructor);

Canvas* canvas_alloc(Widget* parent, uint16_t width, uint16_t height) {
    dexi_check(parent && width && height);
    auto* canvas = reinterpret_cast<Canvas*>(tk_object_create(&canvas_lvgl_class, widget_get_object(parent)));
    // The cast keeps width * height out of int, where large 16-bit sizes would overflow. A 72 by
    // 16 canvas takes 72 * 16 * 3 = 3456 bytes, zeroed, so it starts black.
    canvas->draw_buf = static_cast<uint8_t*>(calloc(size_t(width) * height, 3));
    canvas->canvas = tk_canvas_create(&canvas->base.object);
    tk_canvas_set_buffer(canvas->canvas, canvas->draw_buf, width, height, TkColorFormatRgb888);
    canvas->fill_color = kWhite;
    canvas->line_color = kWhite;
    canvas->line_width = 1;
    canvas->fill_opacity = kTkOpacityCover;
    canvas->line_opacity = kTkOpacityCover;
    return canvas;
}

void canvas_free(Canvas* canvas) {
    tk_object_delete(&as_canvas(canvas)->base.object);
}

Widget* canvas_get_base(Canvas* canvas) {
    return &as_canvas(canvas)->base;
}

void canvas_draw_begin(Canvas* canvas) {
    // Only the outermost begin marks the display and empties the queue; a nested one just raises
    // the count, keeping what is already queued.
    if(as_canvas(canvas)->draw_nested++ > 0) return;
    tk_display_set_refreshing(canvas->base.object.display, true);
    canvas->layer_count = 0;
}

void canvas_draw_end(Canvas* canvas) {
    dexi_check(as_canvas(canvas)->draw_nested > 0);
    if(--canvas->draw_nested > 0) return;
    // Drawn in the order queued, so later rectangles land over earlier ones. They also land over
    // pixels, lines, fills and clears made in the same bracket, even those called after the
    // rectangle, because these wrote to the buffer at once.
    for(uint32_t i = 0; i < canvas->layer_count; i++) {
        tk_canvas_draw_rect(canvas->canvas, &canvas->layer[i].area, &canvas->layer[i].rect);
    }
    canvas->layer_count = 0;
    tk_display_set_refreshing(canvas->base.object.display, false);
    tk_object_invalidate(canvas->canvas);
}

// Zeroes the whole picture, which makes it black, but does not remove rectangles already queued in
// an open bracket.
void canvas_clear(Canvas* canvas) {
    const TkImageDescriptor* picture = tk_canvas_get_descriptor(as_canvas(canvas)->canvas);
    memset(canvas->draw_buf, 0, picture->data_size);
}

void canvas_fill(Canvas* canvas) {
    tk_canvas_fill(as_canvas(canvas)->canvas, tk_color_of(canvas->fill_color), canvas->fill_opacity);
}

void canvas_set_fill_color(Canvas* canvas, Color color) {
    as_canvas(canvas)->fill_color = color;
    canvas->fill_opacity = color.a;
}

void canvas_set_line_color(Canvas* canvas, Color color) {
    as_canvas(canvas)->line_color = color;
    canvas->line_opacity = color.a;
}

void canvas_set_line_width(Canvas* canvas, int32_t width) {
    as_canvas(canvas)->line_width = width;
}

// The alpha of the colour is ignored: the pixel is written at full opacity.
void canvas_draw_pixel(Canvas* canvas, int32_t x, int32_t y, Color color) {
    tk_canvas_set_pixel(as_canvas(canvas)->canvas, x, y, tk_color_of(color), kTkOpacityCover);
}

// Both end points are drawn, and equal ends give one pixel. dy is kept negative so that one error
// term serves both axes. From (0,0) to (3,1), dx = 3, dy = -1 and the error starts at 2; the
// pixels are (0,0), (1,0), (2,1) and (3,1). The line is one pixel thick, since line_width applies
// to rectangle borders.
void canvas_draw_line(Canvas* canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    as_canvas(canvas);
    // Bresenham over all octants.
    const int32_t dx = abs(x2 - x1);
    const int32_t dy = -abs(y2 - y1);
    const int32_t step_x = x1 < x2 ? 1 : -1;
    const int32_t step_y = y1 < y2 ? 1 : -1;
    int32_t error = dx + dy;
    for(;;) {
        canvas_draw_pixel(canvas, x1, y1, canvas->line_color);
        if(x1 == x2 && y1 == y2) break;
        const int32_t twice = 2 * error;
        if(twice >= dy) {
            error += dy;
            x1 += step_x;
        }
        if(twice <= dx) {
            error += dx;
            y1 += step_y;
        }
    }
}

void canvas_draw_rect(Canvas* canvas, int32_t x, int32_t y, int32_t width, int32_t height, bool fill) {
    // Only canvas_draw_end renders the queue, so a rectangle needs an open bracket.
    dexi_check(as_canvas(canvas)->draw_nested > 0);
    QueuedRect queued{};
    // The area includes its last column and row, hence the - 1: x = 2 with width 5 covers columns
    // 2 to 6.
    queued.area = TkArea{x, y, x + width - 1, y + height - 1};
    queued.rect.border_color = tk_color_of(canvas->line_color);
    queued.rect.border_opacity = canvas->line_opacity;
    queued.rect.border_width = canvas->line_width;
    // Without fill the background opacity keeps the 0 from the initialiser, so only the border
    // shows.
    if(fill) {
        queued.rect.background_color = tk_color_of(canvas->fill_color);
        queued.rect.background_opacity = canvas->fill_opacity;
    }
    queue(canvas, queued);
}
