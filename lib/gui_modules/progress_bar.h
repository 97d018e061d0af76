// The progress bar module: a track and a fill that is `value` percent of its width (firmware
// update progress). GUI lock held for every call.
#pragma once

#include <cstdint>

#include "gui/widget.h"

struct ProgressBar;

extern const TkClass progress_bar_lvgl_class;
extern const TkClass progress_bar_fill_lvgl_class;

#ifdef __cplusplus
extern "C" {
#endif

ProgressBar* progress_bar_alloc(Widget* parent);
void progress_bar_free(ProgressBar* bar);
Widget* progress_bar_get_base(ProgressBar* bar);
// Percent of the bar's width; not clamped.
void progress_bar_set_value(ProgressBar* bar, int32_t value);

#ifdef __cplusplus
}
#endif
