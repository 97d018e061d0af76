// Geometry of the progress and summary views (see progress_geometry.h).
#include "widgets/progress_geometry.h"

#include "widgets/timer_texts.h"

namespace {
// Bar widths by cycles 1 … 6; 7 and more use the last entry.
constexpr ProgressBarWidths kBarWidths[] = {
    {72, 0}, {31, 8}, {18, 7}, {12, 6}, {8, 6}, {7, 4}, {6, 3},
};
constexpr uint32_t kScrollFromIndex = 5;
constexpr uint32_t kScrollLookAhead = 7;
}  // namespace

uint32_t progress_view_bar_count(uint32_t cycles_count) {
    // A run has no rest after its last cycle: 3 cycles give 5 bars. The zero case is split off
    // because 0 - 1 would wrap.
    return cycles_count == 0 ? 0 : 2 * cycles_count - 1;
}

// Up to 7 cycles the bars and their 1 px gaps fill 72 px: for 3 cycles 3 * 18 + 2 * 7 + 4. With 8
// cycles they come to 83 px.
ProgressBarWidths progress_view_bar_widths(uint32_t cycles_count) {
    constexpr uint32_t entries = sizeof(kBarWidths) / sizeof(kBarWidths[0]);
    if (cycles_count == 0) cycles_count = 1;
    return kBarWidths[cycles_count >= entries ? entries - 1 : cycles_count - 1];
}

int32_t progress_view_scroll_target(uint32_t interval_idx, uint32_t cycles_count) {
    uint32_t count = progress_view_bar_count(cycles_count);
    if (count == 0) return -1;
    uint32_t index = timer_interval_index_clamp(interval_idx, cycles_count);
    if (index <= kScrollFromIndex) return -1;
    // With 8 cycles there are 15 bars: index 6 aims at bar 13, and from index 7 on the target is
    // held at the last bar, 14.
    uint32_t target = index + kScrollLookAhead;
    return static_cast<int32_t>(target < count - 1 ? target : count - 1);
}

uint32_t summary_view_segment_count(uint32_t cycles_count) {
    return cycles_count > kSummaryViewMaxSegments ? kSummaryViewMaxSegments : cycles_count;
}

uint32_t summary_view_segment_width(uint32_t cycles_count) {
    uint32_t count = summary_view_segment_count(cycles_count);
    // Rounds down, so 3 segments are 23 px each and leave 1 px over.
    return count == 0 ? 0 : 70 / count;
}
