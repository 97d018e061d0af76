// The Widget base: its class table, the placement helpers modules use, and key routing into a
// widget tree (the widget's own feed callback first, then its widget children, then scrolling).
#include "gui/widget.h"

#include "dexi/core/check.h"

namespace {

// Wraps toolkit objects as widgets: the setters reach the object through object_of, which does the
// null check, translate enums by table and hand the result to the toolkit, where the state lives.
// The feed callback is the one item kept beside the toolkit object, and widget_input calls it
// while walking the tree. The scrollbar mode links the two halves, since it also decides whether a
// widget answers Up and Down when nothing else took the key.
constexpr uint8_t kAlignBitmasks[AlignMAX] = {9, 9, 10, 12, 33, 34, 36, 17, 20, 18};
// Up and Down scroll a scrollable widget by this fraction of the display's height.
constexpr int32_t kScrollStepDivisor = 8;

// Indexed by Align, so the entries must stay in the order of that enum.
constexpr TkAlign kToolkitAlign[AlignMAX] = {
    TkAlignDefault,    TkAlignTopLeft,     TkAlignTopMid,  TkAlignTopRight, TkAlignBottomLeft,
    TkAlignBottomMid,  TkAlignBottomRight, TkAlignLeftMid, TkAlignRightMid, TkAlignCenter,
};

// Indexed by WidgetScrollBarMode. A new mode needs an entry here and a new upper bound in
// widget_set_scrollbar_mode.
constexpr TkScrollbarMode kToolkitScrollbarMode[] = {TkScrollbarOff, TkScrollbarOn, TkScrollbarActive,
                                                     TkScrollbarAuto};

constexpr TkBlendMode kToolkitBlendMode[] = {TkBlendNormal, TkBlendAdditive, TkBlendSubtractive,
                                             TkBlendMultiply, TkBlendDifference};

// With the mode Off, scroll_by_key declines the event, so a new widget does not scroll by key
// until its mode is changed.
void widget_constructor(const TkClass* klass, TkObject* object) {
    (void)klass;
    object->scrollbar_mode = TkScrollbarOff;
}

TkObject* object_of(Widget* widget) {
    dexi_check(widget);
    return &widget->object;
}

// Acts on Short alone, so one press of a key scrolls once and its Press and Release events pass
// through unconsumed.
bool scroll_by_key(Widget* widget, const InputEvent* event) {
    TkObject* object = &widget->object;
    if(object->scrollbar_mode == TkScrollbarOff || event->type != InputTypeShort) return false;
    if(event->key != InputKeyUp && event->key != InputKeyDown) return false;
    // Whole-number division: a display 80 high gives steps of 10. An object without a display gets
    // a step of 0, yet the key still counts as consumed.
    int32_t step = object->display ? object->display->height / kScrollStepDivisor : 0;
    tk_object_scroll_by(object, 0, event->key == InputKeyUp ? -step : step);
    return true;
}

}  // namespace

const TkClass widget_lvgl_class = {
    .name = "widget",
    .base = &tk_object_class,
    .constructor = widget_constructor,
    .destructor = nullptr,
    .event = nullptr,
    .width_default = 0,
    .height_default = 0,
    .instance_size = sizeof(Widget),
    .focusable = false,
    .editable = false,
};

// The cast back to Widget holds because the class sets instance_size to sizeof(Widget) and the
// toolkit object is the first member.
Widget* widget_alloc(Widget* parent) {
    dexi_check(parent);
    return reinterpret_cast<Widget*>(tk_object_create(&widget_lvgl_class, &parent->object));
}

void widget_free(Widget* widget) {
    tk_object_delete(object_of(widget));
}

TkObject* widget_get_object(Widget* widget) {
    return object_of(widget);
}

void widget_set_visible(Widget* widget, bool visible) {
    if(visible) {
        tk_object_clear_flag(object_of(widget), TkFlagHidden);
    } else {
        tk_object_add_flag(object_of(widget), TkFlagHidden);
    }
}

// Asks for this object's own flag alone, so a widget inside a hidden parent can still report true.
bool widget_is_visible(Widget* widget) {
    return !tk_object_has_flag(object_of(widget), TkFlagHidden);
}

void widget_set_ignore_layout(Widget* widget, bool ignore) {
    if(ignore) {
        tk_object_add_flag(object_of(widget), TkFlagIgnoreLayout);
    } else {
        tk_object_clear_flag(object_of(widget), TkFlagIgnoreLayout);
    }
}

void widget_set_width(Widget* widget, int32_t width) {
    tk_object_set_width(object_of(widget), width);
}

int32_t widget_get_width(Widget* widget) {
    return tk_object_get_width(object_of(widget));
}

void widget_set_height(Widget* widget, int32_t height) {
    tk_object_set_height(object_of(widget), height);
}

int32_t widget_get_height(Widget* widget) {
    return tk_object_get_height(object_of(widget));
}

// kTkSizeContent goes through the ordinary size call in place of a pixel count.
void widget_set_size_content(Widget* widget) {
    tk_object_set_size(object_of(widget), kTkSizeContent, kTkSizeContent);
}

void widget_set_width_content(Widget* widget) {
    tk_object_set_width(object_of(widget), kTkSizeContent);
}

void widget_set_height_content(Widget* widget) {
    tk_object_set_height(object_of(widget), kTkSizeContent);
}

void widget_set_pos(Widget* widget, int32_t x, int32_t y) {
    tk_object_set_pos(object_of(widget), x, y);
}

void widget_set_pos_y(Widget* widget, int32_t y) {
    tk_object_set_y(object_of(widget), y);
}

void widget_set_align(Widget* widget, Align align) {
    // AlignMAX is the number of alignments, not one of them; letting it through would read past
    // the end of the table.
    dexi_check(align < AlignMAX);
    tk_object_set_align(object_of(widget), kToolkitAlign[align]);
}

// Changes the scrollbar mode and the scrollable flag together. Setting only one would let them
// disagree, as scroll_by_key looks at the mode and not at the flag.
void widget_set_scrollbar_mode(Widget* widget, WidgetScrollBarMode mode) {
    dexi_check(mode <= WidgetScrollBarModeAuto);
    TkObject* object = object_of(widget);
    tk_object_set_scrollbar_mode(object, kToolkitScrollbarMode[mode]);
    if(mode == WidgetScrollBarModeOff) {
        tk_object_clear_flag(object, TkFlagScrollable);
    } else {
        tk_object_add_flag(object, TkFlagScrollable);
    }
}

// The toolkit colour is filled in blue, green, red order and carries no alpha, so alpha is stored
// as a separate style. An alpha of 0 therefore gives a background opacity of 0.
void widget_set_background_color(Widget* widget, Color color) {
    TkObject* object = object_of(widget);
    tk_object_set_style_color(object, TkStyleBackgroundColor, TkColor{color.b, color.g, color.r});
    tk_object_set_style_number(object, TkStyleBackgroundOpacity, color.a);
}

void widget_set_padding(Widget* widget, int32_t left, int32_t right, int32_t top, int32_t bottom) {
    TkObject* object = object_of(widget);
    tk_object_set_style_number(object, TkStylePadLeft, left);
    tk_object_set_style_number(object, TkStylePadRight, right);
    tk_object_set_style_number(object, TkStylePadTop, top);
    tk_object_set_style_number(object, TkStylePadBottom, bottom);
}

void widget_set_margin(Widget* widget, int32_t left, int32_t right, int32_t top, int32_t bottom) {
    TkObject* object = object_of(widget);
    tk_object_set_style_number(object, TkStyleMarginLeft, left);
    tk_object_set_style_number(object, TkStyleMarginRight, right);
    tk_object_set_style_number(object, TkStyleMarginTop, top);
    tk_object_set_style_number(object, TkStyleMarginBottom, bottom);
}

void widget_set_blend_mode(Widget* widget, WidgetBlendMode mode) {
    dexi_check(mode <= WidgetBlendModeDifference);
    tk_object_set_style_number(object_of(widget), TkStyleBlendMode, kToolkitBlendMode[mode]);
}

void widget_set_input_feed_callback(Widget* widget, WidgetInputFeedCallback callback) {
    TkObject* object = object_of(widget);
    // The callback field lies behind the toolkit object, so writing it is valid only for instances
    // of this class or one derived from it. A plain toolkit object passed as a Widget fails here.
    // A null callback is accepted and is skipped in widget_input.
    dexi_check(tk_object_is_a(object, &widget_lvgl_class));
    widget->input_feed_callback = callback;
}

// Combines one horizontal and one vertical AlignBitmask bit: AlignBottomRight gives 32 + 4 = 36
// and AlignCenter gives 16 + 2 = 18. AlignDefault gives 9, the same as AlignTopLeft.
uint8_t widget_align_to_bitmask(Align align) {
    dexi_check(align < AlignMAX);
    return kAlignBitmasks[align];
}

// Returns true when the widget or something below it took the event. The recursion finishes the
// children first, so an inner scrollable widget gets Up and Down before the one around it.
bool widget_input(Widget* widget, const InputEvent* event) {
    TkObject* object = object_of(widget);
    dexi_check(event && tk_object_is_a(object, &widget_lvgl_class));
    // A hidden widget shuts out its whole subtree, whatever the flags of its children.
    if(tk_object_has_flag(object, TkFlagHidden)) return false;
    // Returning true keeps the event from the children. A callback that returns false must leave
    // its widget alive, because the object is used again below.
    if(widget->input_feed_callback && widget->input_feed_callback(widget, event)) return true;
    bool consumed = false;
    // Children may be deleted by a callback: walk by index and re-read the count.
    for(uint32_t i = 0; i < tk_object_get_child_count(object); i++) {
        TkObject* child = tk_object_get_child(object, int32_t(i));
        // A plain toolkit object is passed over with all its descendants, so a widget placed under
        // one gets no keys by this route.
        if(!tk_object_is_a(child, &widget_lvgl_class)) continue;
        // The call stands on the right of |=, so it runs for later siblings even after one has
        // consumed the event.
        consumed |= widget_input(reinterpret_cast<Widget*>(child), event);
    }
    if(consumed) return true;
    return scroll_by_key(widget, event);
}
