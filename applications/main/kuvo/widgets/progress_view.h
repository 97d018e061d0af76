// The interval progress view on the front display: one bar per interval of the run, done bars in
// the work or rest colours, the coming one blinking while the run waits for it.
// GUI lock held for every call.
#pragma once

#include <cstdint>

#include "gui/widget.h"

typedef struct ProgressView ProgressView;

ProgressView* progress_view_alloc(Widget* parent);
void progress_view_free(ProgressView* view);
Widget* progress_view_get_base(ProgressView* view);
// `interval_idx` beyond the run is held to its last interval.
void progress_view_set_progress(ProgressView* view, uint32_t interval_idx, uint32_t cycles_count, bool wait_next);
uint32_t progress_view_get_bar_count(const ProgressView* view);
// The row's horizontal scroll in pixels once it has settled (0 or negative).
int32_t progress_view_get_scroll_target_x(const ProgressView* view);
