// The Widget base of every on-screen module: a toolkit object of `widget_lvgl_class` with one
// extra member, its input feed callback. Modules derive their classes from it and put their own
// fields after the Widget.
//
// All calls need the GUI lock; a null widget is a failed check.
#pragma once

#include <cstdint>

#include "input/input.h"
#include "toolbox/color.h"
#include "toolkit/toolkit.h"

struct Widget;
typedef bool (*WidgetInputFeedCallback)(Widget* widget, const InputEvent* event);

// Every module's instance begins with this (the toolkit object first).
struct Widget {
    TkObject object;
    WidgetInputFeedCallback input_feed_callback;
};

extern const TkClass widget_lvgl_class;

enum Align : uint8_t {
    AlignDefault = 0,
    AlignTopLeft = 1,
    AlignTopMid = 2,
    AlignTopRight = 3,
    AlignBottomLeft = 4,
    AlignBottomMid = 5,
    AlignBottomRight = 6,
    AlignLeftMid = 7,
    AlignRightMid = 8,
    AlignCenter = 9,
    AlignMAX = 10,
};

enum AlignBitmask : uint8_t {
    AlignBitmaskLeft = 1,
    AlignBitmaskHorCenter = 2,
    AlignBitmaskRight = 4,
    AlignBitmaskTop = 8,
    AlignBitmaskVerCenter = 16,
    AlignBitmaskBottom = 32,
};

enum WidgetScrollBarMode : uint8_t {
    WidgetScrollBarModeOff = 0,
    WidgetScrollBarModeOn = 1,
    WidgetScrollBarModeActive = 2,
    WidgetScrollBarModeAuto = 3,
};

enum WidgetBlendMode : uint8_t {
    WidgetBlendModeNormal = 0,
    WidgetBlendModeAdditive = 1,
    WidgetBlendModeSubtractive = 2,
    WidgetBlendModeMultiply = 3,
    WidgetBlendModeDifference = 4,
};

#ifdef __cplusplus
extern "C" {
#endif

// `parent` is a layer root or another widget (any toolkit object).
Widget* widget_alloc(Widget* parent);
void widget_free(Widget* widget);
TkObject* widget_get_object(Widget* widget);

void widget_set_visible(Widget* widget, bool visible);
bool widget_is_visible(Widget* widget);
void widget_set_ignore_layout(Widget* widget, bool ignore);
void widget_set_width(Widget* widget, int32_t width);
int32_t widget_get_width(Widget* widget);
void widget_set_height(Widget* widget, int32_t height);
int32_t widget_get_height(Widget* widget);
void widget_set_size_content(Widget* widget);
void widget_set_width_content(Widget* widget);
void widget_set_height_content(Widget* widget);
void widget_set_pos(Widget* widget, int32_t x, int32_t y);
void widget_set_pos_y(Widget* widget, int32_t y);
void widget_set_align(Widget* widget, Align align);
void widget_set_scrollbar_mode(Widget* widget, WidgetScrollBarMode mode);
// The colour's alpha byte is the background opacity.
void widget_set_background_color(Widget* widget, Color color);
void widget_set_padding(Widget* widget, int32_t left, int32_t right, int32_t top, int32_t bottom);
void widget_set_margin(Widget* widget, int32_t left, int32_t right, int32_t top, int32_t bottom);
void widget_set_blend_mode(Widget* widget, WidgetBlendMode mode);
void widget_set_input_feed_callback(Widget* widget, WidgetInputFeedCallback callback);
uint8_t widget_align_to_bitmask(Align align);

// Offers a key event to the widget and its widget children (see widget.cpp for the order).
bool widget_input(Widget* widget, const InputEvent* event);

#ifdef __cplusplus
}
#endif
