// Displays, their invalidated areas and the refresh: layout, redraw of each invalidated area into
// the full-frame buffer (layers bottom, screen, top, system; objects back to front, clipped to
// their parents and to rounded corners where asked), then a flush of the whole buffer.
#include "toolkit/display.h"

#include <cstdlib>
#include <initializer_list>

#include "dexi/core/check.h"
#include "toolkit/draw.h"
#include "toolkit/draw_object.h"
#include "toolkit/font.h"
#include "toolkit/toolkit_i.h"

namespace {

// Collects changed areas per display, then redraws just those from the object tree and hands over
// the finished frame. Invalidation clips an area to the parents and the screen and merges it into
// a short list. Refresh runs layout first, paints the four layers once per listed area, empties
// the list, then calls the flush callback and the event handlers. Each layer is a parentless
// object covering the whole display, so the display's size must be set before its layers are
// created.
TkObject* create_layer(TkDisplay* display) {
    TkObject* layer = tk_object_create_in_display(&tk_object_class, nullptr, display);
    layer->coords = TkArea{0, 0, display->width - 1, display->height - 1};
    return layer;
}

// Shrinks the area in place by each ancestor in turn. On false nothing of it can show, and the
// area is left without useful contents.
bool clip_to_parents(const TkObject* object, TkArea* area) {
    for(const TkObject* parent = object->parent; parent; parent = parent->parent) {
        if(!tk_area_intersect(area, *area, parent->coords)) return false;
    }
    return true;
}

void add_area(TkDisplay* display, TkArea area) {
    TkArea screen{0, 0, display->width - 1, display->height - 1};
    // Clipping here keeps each stored area inside the buffer, and areas wholly off the screen
    // never take a slot.
    if(!tk_area_intersect(&area, area, screen)) return;
    for(uint8_t i = 0; i < display->invalid_count; i++) {
        if(tk_area_contains(display->invalid_areas[i], area)) return;
    }
    // Merge with whatever it overlaps; the merged area may now overlap others, so start over.
    bool merged = true;
    while(merged) {
        merged = false;
        for(uint8_t i = 0; i < display->invalid_count; i++) {
            if(!tk_area_overlaps(display->invalid_areas[i], area)) continue;
            // Joining (0,0)-(9,9) with (5,5)-(19,19) gives (0,0)-(19,19). The absorbed entry's
            // slot is refilled from the end of the list, so every merge shortens the list and the
            // loop must end. Afterwards no two listed areas overlap, and no pixel is drawn twice
            // in one refresh.
            area = tk_area_join(area, display->invalid_areas[i]);
            display->invalid_areas[i] = display->invalid_areas[--display->invalid_count];
            merged = true;
            break;
        }
    }
    // Checked after merging, because a merge may just have freed a slot.
    if(display->invalid_count == kTkDisplayInvalidAreasMax) {
        // Too many pieces: the whole screen costs less than tracking them.
        display->invalid_areas[0] = screen;
        display->invalid_count = 1;
        return;
    }
    display->invalid_areas[display->invalid_count++] = area;
}

// Whether the bottom layer or the screen paints every pixel (the themes give the screen an opaque
// background), so that clearing first would be wasted.
bool covers_display(const TkDisplay* display) {
    for(const TkObject* layer : {display->bottom_layer, display->screen}) {
        if(layer->flags & TkFlagHidden) continue;
        // Each condition rules out a way for old pixels to show through: translucency, a blend
        // with what lies below, or rounded corners. Gradients are simply not counted as covering.
        // Answering false costs only an extra clear, while a wrong true would leave parts of the
        // previous frame.
        bool opaque = tk_object_get_style_number(layer, TkStyleBackgroundOpacity) == kTkOpacityCover &&
                      tk_object_get_style_number(layer, TkStyleOpacity) == kTkOpacityCover &&
                      tk_object_get_style_number(layer, TkStyleBlendMode) == TkBlendNormal &&
                      tk_object_get_style_number(layer, TkStyleRadius) == 0 &&
                      tk_object_get_style_number(layer, TkStyleBackgroundGradientDirection) == TkGradientNone;
        if(opaque) return true;
    }
    return false;
}

void draw_tree(TkObject* object, const TkDrawContext& parent_context) {
    if(object->flags & TkFlagHidden) return;
    TkDrawContext context = parent_context;
    TkArea visible{};
    // An object outside the clip ends its whole branch, which is sound because children are cut to
    // their parent's area anyway.
    if(!tk_area_intersect(&visible, object->coords, parent_context.clip)) return;
    TkOpacity opacity = TkOpacity(tk_object_get_style_number(object, TkStyleOpacity));
    if(opacity == kTkOpacityTransparent) return;
    // The context carries the combined opacity down, so fading a parent fades its descendants too.
    context.opacity = tk_opacity_scale(context.opacity, opacity);
    auto blend = TkBlendMode(tk_object_get_style_number(object, TkStyleBlendMode));
    // A normal blend mode means the mode inherited from the parent stays in force.
    if(blend != TkBlendNormal) context.blend = blend;
    // The object's own drawing keeps the parent's clip rather than its own bounds, so it may paint
    // beyond its coordinates; only the children are limited to the visible part.
    tk_event_send(object, TkEventDrawMain, &context);
    if(object->child_count) {
        TkDrawContext children = context;
        children.clip = visible;
        if(tk_object_get_style_number(object, TkStyleClipCorner)) {
            TkCoord radius = tk_object_get_style_number(object, TkStyleRadius);
            if(radius > 0) {
                // Nested rounded clips keep the innermost one: enough for the cards of this UI.
                children.round_clip = object->coords;
                children.round_radius = radius;
            }
        }
        // Later children are painted over earlier ones, so the array order is the stacking order.
        for(uint32_t i = 0; i < object->child_count; i++) draw_tree(object->children[i], children);
    }
    // Sent after the children with the object's own context, so this drawing lands on top of them
    // and is free of the rounded clip they were given.
    tk_event_send(object, TkEventDrawPost, &context);
}

}  // namespace

TkDisplay* tk_display_create(TkCoord width, TkCoord height, TkColorFormat format, uint8_t* buffer,
                             uint32_t stride) {
    dexi_check(width > 0 && height > 0 && buffer);
    dexi_check(format == TkColorFormatRgb888 || format == TkColorFormatL8);
    // Rows may be padded but not shorter than the pixels need: 320 pixels of RGB888 take at least
    // 960 bytes.
    dexi_check(stride >= uint32_t(width) * tk_color_format_bytes(format));
    TkRuntime* runtime = tk_runtime();
    dexi_check(runtime->display_count < kTkDisplaysMax);
    // The zeroed memory supplies the starting state: no theme, no flush callback, no handlers and
    // an empty area list.
    auto* display = static_cast<TkDisplay*>(calloc(1, sizeof(TkDisplay)));
    display->width = width;
    display->height = height;
    display->format = format;
    display->buffer = buffer;
    display->stride = stride;
    display->bottom_layer = create_layer(display);
    display->screen = create_layer(display);
    display->top_layer = create_layer(display);
    display->system_layer = create_layer(display);
    // Registered once the layers exist, so code that goes through the displays does not meet one
    // without them.
    runtime->displays[runtime->display_count++] = display;
    // Makes the first refresh draw the full frame, as the contents of the caller's buffer are
    // unknown.
    tk_display_invalidate(display);
    return display;
}

void tk_display_delete(TkDisplay* display) {
    dexi_check(display);
    TkRuntime* runtime = tk_runtime();
    TkObject** layers[] = {&display->system_layer, &display->top_layer, &display->screen,
                           &display->bottom_layer};
    for(TkObject** layer : layers) {
        // Out of the display first: deleting the next layer walks the ones that remain.
        TkObject* object = *layer;
        *layer = nullptr;
        tk_object_delete(object);
    }
    // Runs before the display is freed, so objects still waiting to be collected do not outlive
    // the display they belong to.
    tk_object_collect_garbage();
    for(uint32_t i = 0; i < runtime->display_count; i++) {
        if(runtime->displays[i] != display) continue;
        // Shifts the later entries down instead of swapping in the last, which keeps creation
        // order: removing the second of three leaves the first and third. Indexes of later
        // displays drop by one.
        for(uint32_t j = i + 1; j < runtime->display_count; j++) {
            runtime->displays[j - 1] = runtime->displays[j];
        }
        runtime->display_count--;
        break;
    }
    free(display);
}

void tk_display_set_flush_callback(TkDisplay* display, TkFlushCallback flush, void* context) {
    dexi_check(display);
    display->flush = flush;
    display->flush_context = context;
}

void tk_display_set_theme(TkDisplay* display, const TkTheme* theme) {
    dexi_check(display);
    display->theme = theme;
    if(theme && theme->apply) {
        // Only the layers themselves are restyled here; their existing children are not visited.
        TkObject* layers[] = {display->bottom_layer, display->screen, display->top_layer,
                              display->system_layer};
        for(TkObject* layer : layers) theme->apply(theme, layer);
    }
    tk_display_invalidate(display);
    // A theme may change styles that affect sizes, so layout has to run again before the next
    // drawing.
    display->layout_dirty = true;
}

const TkFont* tk_display_get_font(const TkDisplay* display) {
    // The result is never null, so callers need no fallback of their own.
    if(display->theme && display->theme->font_normal) return display->theme->font_normal;
    return &tk_font_tiny_5_8;
}

TkObject* tk_display_get_screen(TkDisplay* display) {
    return display->screen;
}
TkObject* tk_display_get_top_layer(TkDisplay* display) {
    return display->top_layer;
}
TkObject* tk_display_get_system_layer(TkDisplay* display) {
    return display->system_layer;
}
TkObject* tk_display_get_bottom_layer(TkDisplay* display) {
    return display->bottom_layer;
}

void tk_display_invalidate_area(TkDisplay* display, const TkArea* area) {
    dexi_check(display && area);
    add_area(display, *area);
}

void tk_display_invalidate(TkDisplay* display) {
    TkArea screen{0, 0, display->width - 1, display->height - 1};
    tk_display_invalidate_area(display, &screen);
}

void tk_object_invalidate_ignoring_visibility(TkObject* object) {
    // Objects without a display or with an empty area have nothing to redraw. The hidden state is
    // left unchecked, which lets a caller clear the place of an object that is no longer visible.
    if(!object->display || tk_area_is_empty(object->coords)) return;
    TkArea area = object->coords;
    if(clip_to_parents(object, &area)) add_area(object->display, area);
}

void tk_object_invalidate(TkObject* object) {
    dexi_check(object);
    if(!tk_object_is_visible(object)) return;
    tk_object_invalidate_ignoring_visibility(object);
}

bool tk_display_refresh(TkDisplay* display) {
    dexi_check(display);
    // Layout comes before the count is tested, because moving or resizing objects can itself
    // invalidate areas.
    tk_display_update_layout(display);
    if(display->invalid_count == 0) return false;
    display->refreshing = true;
    TkDrawContext base = tk_draw_context_for_buffer(display->buffer, display->width,
                                                    display->height, display->stride,
                                                    display->format);
    TkObject* layers[] = {display->bottom_layer, display->screen, display->top_layer,
                          display->system_layer};
    for(uint8_t i = 0; i < display->invalid_count; i++) {
        // Each area starts from a fresh copy, so the clip of one pass does not leak into the next.
        TkDrawContext context = base;
        context.clip = display->invalid_areas[i];
        // What no layer covers shows the display's black, never the previous frame.
        if(!covers_display(display)) {
            // A zeroed descriptor already has black as its colour, so only the opacity needs
            // setting.
            TkRectDescriptor black{};
            black.background_opacity = kTkOpacityCover;
            tk_draw_rect(&context, &context.clip, &black);
        }
        for(TkObject* layer : layers) draw_tree(layer, context);
    }
    // Emptied before the flush and the handlers run, so whatever they invalidate is kept for the
    // next refresh.
    display->invalid_count = 0;
    display->refreshing = false;
    TkArea whole{0, 0, display->width - 1, display->height - 1};
    // The flush is optional, and it reports the whole display even when only a small area was
    // redrawn.
    if(display->flush) display->flush(display, &whole, display->buffer, display->flush_context);
    for(uint8_t i = 0; i < display->handler_count; i++) {
        // The handlers run after the flush callback has returned, each with the user data it was
        // registered with.
        TkEvent event{TkEventRefreshReady, nullptr, nullptr, display,
                      display->handlers[i].user_data, false};
        display->handlers[i].callback(&event);
    }
    return true;
}

bool tk_display_is_refreshing(const TkDisplay* display) {
    return display->refreshing;
}

void tk_display_set_refreshing(TkDisplay* display, bool refreshing) {
    display->refreshing = refreshing;
}

uint8_t* tk_display_get_buffer(TkDisplay* display) {
    return display->buffer;
}

void tk_display_add_event_callback(TkDisplay* display, TkEventCallback callback, void* user_data) {
    // The slots are fixed, so registering beyond the maximum fails the check. Duplicates are not
    // filtered: a callback added twice is called twice.
    dexi_check(display && callback && display->handler_count < kTkDisplayHandlersMax);
    display->handlers[display->handler_count++] =
        TkEventHandler{callback, TkEventRefreshReady, user_data};
}

// Removes just the first match and does nothing when there is none. The last handler moves into
// the gap, so the calling order can change.
void tk_display_remove_event_callback(TkDisplay* display, TkEventCallback callback) {
    for(uint8_t i = 0; i < display->handler_count; i++) {
        if(display->handlers[i].callback != callback) continue;
        display->handlers[i] = display->handlers[--display->handler_count];
        return;
    }
}

void tk_display_remove_event_callback_with_data(TkDisplay* display, TkEventCallback callback, void* user_data) {
    for(uint8_t i = 0; i < display->handler_count; i++) {
        // Both must match, so one object's removal leaves another object's registration of the
        // same callback in place.
        if(display->handlers[i].callback != callback || display->handlers[i].user_data != user_data) continue;
        display->handlers[i] = display->handlers[--display->handler_count];
        return;
    }
}

uint32_t tk_display_count(void) {
    return tk_runtime()->display_count;
}

TkDisplay* tk_display_at(uint32_t index) {
    // Valid indexes run from 0 to the count minus one, and they may shift when a display is
    // deleted.
    dexi_check(index < tk_runtime()->display_count);
    return tk_runtime()->displays[index];
}
