// Drawing of the base object and its scroll bar from resolved styles.
#include "toolkit/draw_object.h"

#include <algorithm>

// Reads an object's resolved styles into a rectangle descriptor and paints from it. The same
// descriptor builder serves the main part, drawn over the object's own coordinates, and the scroll
// bar part, whose bar area is computed from the content height and scroll position. Both end in
// tk_draw_rect, which does the clipping.
TkRectDescriptor tk_object_rect_descriptor(const TkObject* object, TkSelector part) {
    TkRectDescriptor rect{};
    rect.background_color = tk_object_get_style_color(object, TkStyleBackgroundColor, part);
    rect.background_opacity = TkOpacity(tk_object_get_style_number(object, TkStyleBackgroundOpacity, part));
    rect.gradient = TkGradientDirection(tk_object_get_style_number(object, TkStyleBackgroundGradientDirection, part));
    rect.gradient_color = tk_object_get_style_color(object, TkStyleBackgroundGradientColor, part);
    rect.gradient_start_opacity =
        TkOpacity(tk_object_get_style_number(object, TkStyleBackgroundGradientStartOpacity, part));
    rect.gradient_end_opacity =
        TkOpacity(tk_object_get_style_number(object, TkStyleBackgroundGradientEndOpacity, part));
    rect.radius = tk_object_get_style_number(object, TkStyleRadius, part);
    rect.border_color = tk_object_get_style_color(object, TkStyleBorderColor, part);
    rect.border_opacity = TkOpacity(tk_object_get_style_number(object, TkStyleBorderOpacity, part));
    rect.border_width = tk_object_get_style_number(object, TkStyleBorderWidth, part);
    return rect;
}

void tk_draw_object_main(TkObject* object, const TkDrawContext* context) {
    TkRectDescriptor rect = tk_object_rect_descriptor(object, kTkPartMain);
    // Gradient stops need no test here: they only scale the background opacity, so a transparent
    // background hides them too.
    if(rect.background_opacity == kTkOpacityTransparent &&
       (rect.border_width == 0 || rect.border_opacity == kTkOpacityTransparent)) {
        return;
    }
    tk_draw_rect(context, &object->coords, &rect);
}

void tk_draw_object_scrollbar(TkObject* object, const TkDrawContext* context) {
    if(!(object->flags & TkFlagScrollable) || object->scrollbar_mode == TkScrollbarOff) return;
    TkArea inner = tk_object_get_content_area(object);
    TkCoord view = tk_area_height(inner);
    // Never less than the view, so the proportional bar length below cannot exceed the track.
    TkCoord content = std::max(object->content_height, view);
    bool overflows = object->content_height > view;
    if(!overflows && object->scrollbar_mode != TkScrollbarOn) return;
    TkCoord width = tk_object_get_style_number(object, TkStyleWidth, kTkPartScrollbar);
    if(width <= 0 || width == kTkSizeContent) return;
    TkRectDescriptor rect = tk_object_rect_descriptor(object, kTkPartScrollbar);
    TkCoord track = tk_area_height(object->coords);
    // The bar takes the share of the track that the view takes of the content: track 200, view 180
    // and content 360 give 100. The bar's width is the lower limit, so long content still leaves
    // something visible.
    TkCoord length = std::max<TkCoord>(track * view / content, width);
    // At least 1, because a bar that is shown while everything fits would otherwise divide by
    // zero.
    TkCoord range = std::max<TkCoord>(content - view, 1);
    // Clamping keeps the bar on its track when the scroll position runs past either end. With the
    // numbers above, scroll_y 90 of range 180 moves the bar 90 * 100 / 180 = 50 pixels down.
    TkCoord offset = std::clamp(object->scroll_y, 0, range) * (track - length) / range;
    TkArea bar{object->coords.x2 - width + 1, object->coords.y1 + offset, object->coords.x2,
               object->coords.y1 + offset + length - 1};
    tk_draw_rect(context, &bar, &rect);
}
