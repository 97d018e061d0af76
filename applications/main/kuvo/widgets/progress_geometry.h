// Geometry of the interval progress view: one bar per interval (work, rest, work, ...), narrower
// the more cycles a run has, and the bar the row scrolls to once the run is past its sixth bar.
#pragma once

#include <cstdint>

typedef struct {
    uint8_t work_px;
    uint8_t rest_px;
} ProgressBarWidths;

// 2 × cycles − 1 (no bars for no cycles).
uint32_t progress_view_bar_count(uint32_t cycles_count);
ProgressBarWidths progress_view_bar_widths(uint32_t cycles_count);
// The bar to bring into view for `interval_idx`, or -1 while no scroll is needed.
int32_t progress_view_scroll_target(uint32_t interval_idx, uint32_t cycles_count);

// The summary view: one segment per cycle, at most 10, each (70 / count) pixels wide.
constexpr uint32_t kSummaryViewMaxSegments = 10;
uint32_t summary_view_segment_count(uint32_t cycles_count);
uint32_t summary_view_segment_width(uint32_t cycles_count);
