// Scrolling: an object's children move by its scroll offset. Scrolling by a step is bounded to
// the content; scrolling a child into view follows the parent's snap (the middle, when asked).
#include <algorithm>

#include "dexi/core/check.h"
#include "toolkit/display.h"
#include "toolkit/object.h"

namespace {

void set_scroll(TkObject* object, TkCoord x, TkCoord y) {
    if(x == object->scroll_x && y == object->scroll_y) return;
    object->scroll_x = x;
    object->scroll_y = y;
    tk_object_mark_layout(object);
    tk_object_invalidate(object);
    tk_event_send(object, TkEventScroll, nullptr);
}

}  // namespace

void tk_object_scroll_by(TkObject* object, TkCoord dx, TkCoord dy) {
    dexi_check(object);
    if(object->display) tk_display_update_layout(object->display);
    TkArea inner = tk_object_get_content_area(object);
    TkCoord max_x = std::max(object->content_width - tk_area_width(inner), 0);
    TkCoord max_y = std::max(object->content_height - tk_area_height(inner), 0);
    set_scroll(object, std::clamp(object->scroll_x + dx, 0, max_x),
               std::clamp(object->scroll_y + dy, 0, max_y));
}

void tk_object_scroll_to_y(TkObject* object, TkCoord y) {
    dexi_check(object);
    set_scroll(object, object->scroll_x, y);
}

void tk_object_scroll_to_view(TkObject* child) {
    dexi_check(child && child->parent);
    TkObject* parent = child->parent;
    if(child->display) tk_display_update_layout(child->display);
    TkArea inner = tk_object_get_content_area(parent);
    if(parent->flags & TkFlagSnapCenterY) {
        // The focused row sits in the middle, even the first and last ones.
        TkCoord child_middle = child->coords.y1 + (tk_area_height(child->coords) - 1) / 2;
        TkCoord inner_middle = inner.y1 + (tk_area_height(inner) - 1) / 2;
        set_scroll(parent, parent->scroll_x, parent->scroll_y + child_middle - inner_middle);
        return;
    }
    TkCoord dy = 0;
    if(child->coords.y1 < inner.y1) dy = child->coords.y1 - inner.y1;
    if(child->coords.y2 > inner.y2) dy = child->coords.y2 - inner.y2;
    if(tk_area_height(child->coords) > tk_area_height(inner)) dy = child->coords.y1 - inner.y1;
    if(dy) set_scroll(parent, parent->scroll_x, parent->scroll_y + dy);
}
