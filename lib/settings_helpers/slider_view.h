// The slider of the settings applications: a bar, the row "<", value, ">" beneath it, and a set of
// level pictures of which at most one shows. Up adds the step and Down takes it away, within the
// range; each change redraws, calls the callback and consumes the key. At an end of the range the
// key passes on, as every other key does. "<" and ">" look disabled at the minimum and maximum.
//
// GUI lock held for every call; the callback runs in the GUI thread.
#pragma once

#include <cstdint>

#include "gui/widget.h"
#include "toolbox/color.h"

struct SliderView;
typedef void (*SliderViewCallback)(int32_t value, void* context);

extern const TkClass slider_view_lvgl_class;

#ifdef __cplusplus
extern "C" {
#endif

SliderView* slider_view_alloc(Widget* parent);
void slider_view_free(SliderView* view);
Widget* slider_view_get_base(SliderView* view);
void slider_view_set_range(SliderView* view, int32_t min, int32_t max);
void slider_view_set_step(SliderView* view, int32_t step);  // 1 until set
// Clamped to the range; no callback.
void slider_view_set_value(SliderView* view, int32_t value);
int32_t slider_view_get_value(SliderView* view);
// Printed "%ld%s" after the value; null prints the value alone.
void slider_view_set_suffix(SliderView* view, const char* suffix);
void slider_view_set_bar_gradient(SliderView* view, Color from, Color to);
// The picture shown is the first added whose level is not above the value: add them from the
// highest level down. At most 4.
void slider_view_add_level_image(SliderView* view, int32_t level, const char* file_path);
void slider_view_set_callback(SliderView* view, SliderViewCallback callback, void* context);

#ifdef __cplusplus
}
#endif
