// The progress view's bars, colours, blink, reveal and scroll.
#include "widgets/progress_view.h"

#include <cstdlib>

#include "dexi/core/check.h"
#include "widgets/kuvo_widget_util.h"
#include "widgets/progress_geometry.h"
#include "widgets/timer_texts.h"

namespace {
// Draws a run as a row of small bars, work at even and rest at odd positions, and rebuilds the row
// on every progress_view_set_progress call. While the run waits, the bars up to the current one
// are darkened and the next one blinks; otherwise a grey cover on the current bar shrinks away to
// reveal its colour. A long row also scrolls left. The animation callbacks find their bar through
// pointers in the view, so clear() stops the animations before it deletes the bars.
constexpr int32_t kBarHeight = 3;
constexpr int32_t kBarGap = 1;
constexpr TkColor kWorkTop = tk_color_hex(0xFF0002);
constexpr TkColor kWorkBottom = tk_color_hex(0x9B0000);
constexpr TkColor kRestTop = tk_color_hex(0x00E96B);
constexpr TkColor kRestBottom = tk_color_hex(0x00833D);
constexpr TkColor kGrey = tk_color_hex(0x656C6F);
constexpr TkColor kCoverTop = tk_color_hex(0x9FAAAF);
constexpr TkColor kWorkHighlightTop = tk_color_hex(0xFE567A);
constexpr TkColor kWorkHighlightBottom = tk_color_hex(0xE80919);
constexpr TkColor kRestHighlight = tk_color_hex(0x00FB91);
constexpr uint32_t kBlinkInMs = 500;
constexpr uint32_t kBlinkBackMs = 1500;
constexpr uint32_t kBlinkDelayMs = 1000;
constexpr uint32_t kRevealDelayMs = 1000;
constexpr uint32_t kRevealMs = 333;
// The scroll ends at 900 ms, before the reveal or the blink starts at 1000 ms, so the bar in
// question is in place by then.
constexpr uint32_t kScrollDelayMs = 600;
constexpr uint32_t kScrollMs = 300;
}  // namespace

struct ProgressView {
    Widget* base;
    TkObject* row;
    // Null when no bar blinks: while an interval runs, or when the run waits after its last bar.
    TkObject* blinking_bar;
    TkColor blink_top;
    TkColor blink_bottom;
    // A child of the current bar, deleted along with it; null while the run waits.
    TkObject* cover;
    uint32_t bar_count;
    // Set when the scroll starts, not when it ends, so it already holds the final position.
    int32_t scroll_x;
};

namespace {

bool is_work_bar(uint32_t index) {
    return index % 2 == 0;
}

void exec_blink(void* variable, int32_t value) {
    auto* view = static_cast<ProgressView*>(variable);
    auto ratio = static_cast<uint8_t>(value);
    // At 0 both ends of the gradient are kGrey, the fill the bar was given at creation, so the
    // blink starts without a jump.
    kuvo_object_set_fill(view->blinking_bar, tk_color_mix(view->blink_top, kGrey, ratio),
                         tk_color_mix(view->blink_bottom, kGrey, ratio));
}

// Shrinks the grey cover toward the right edge of its bar.
void exec_cover(void* variable, int32_t value) {
    auto* view = static_cast<ProgressView*>(variable);
    TkObject* bar = view->cover->parent;
    // The value is a percentage of the bar's width: 50 on a 31 px bar gives 15 px. Aligning again
    // after each change keeps the right edge fixed, so the colour appears from the left.
    int32_t width = tk_object_get_width(bar) * value / 100;
    tk_object_set_width(view->cover, width);
    tk_object_align(view->cover, TkAlignRightMid, 0, 0);
}

void clear(ProgressView* view) {
    // Blink and reveal both run on the view, the scroll on the row. They have to stop first, as
    // their next step would reach for bars that are gone.
    tk_animation_stop(view, nullptr);
    tk_animation_stop(view->row, nullptr);
    tk_object_delete_children(view->row);
    tk_object_set_x(view->row, 0);
    view->blinking_bar = nullptr;
    view->cover = nullptr;
    view->bar_count = 0;
    view->scroll_x = 0;
}

}  // namespace

ProgressView* progress_view_alloc(Widget* parent) {
    auto* view = static_cast<ProgressView*>(calloc(1, sizeof(ProgressView)));
    view->base = kuvo_widget_create(parent);
    TkObject* base = widget_get_object(view->base);
    tk_object_set_size(base, kGuiFrontWidth, kBarHeight);
    view->row = kuvo_box_create(base);
    kuvo_box_set_flex(view->row, TkFlexFlowRow, kBarGap);
    return view;
}

void progress_view_free(ProgressView* view) {
    dexi_check(view != nullptr);
    // Stops the animations as well as removing the bars, which has to happen before the base and
    // the view are freed.
    clear(view);
    widget_free(view->base);
    free(view);
}

Widget* progress_view_get_base(ProgressView* view) {
    dexi_check(view != nullptr);
    return view->base;
}

void progress_view_set_progress(ProgressView* view, uint32_t interval_idx, uint32_t cycles_count, bool wait_next) {
    dexi_check(view != nullptr);
    clear(view);
    view->bar_count = progress_view_bar_count(cycles_count);
    // After clear() a run of no cycles leaves an empty row, with bar count and scroll both 0.
    if (view->bar_count == 0) return;
    const uint32_t index = timer_interval_index_clamp(interval_idx, cycles_count);
    const ProgressBarWidths widths = progress_view_bar_widths(cycles_count);
    int32_t scroll_bar_right = 0;
    const int32_t scroll_target = progress_view_scroll_target(index, cycles_count);
    int32_t x = 0;
    for (uint32_t i = 0; i < view->bar_count; ++i) {
        const bool work = is_work_bar(i);
        TkObject* bar = kuvo_box_create(view->row);
        const int32_t width = work ? widths.work_px : widths.rest_px;
        tk_object_set_size(bar, width, kBarHeight);
        tk_object_set_style_number(bar, TkStyleRadius, 1);
        // Keeps the cover, a plain rectangle, within the rounded corners of the bar.
        tk_object_set_style_number(bar, TkStyleClipCorner, 1);
        if (i <= index) {
            TkColor top = work ? kWorkTop : kRestTop;
            TkColor bottom = work ? kWorkBottom : kRestBottom;
            if (wait_next) {
                top = tk_color_darken(top, 128);
                bottom = tk_color_darken(bottom, 128);
            }
            kuvo_object_set_fill(bar, top, bottom);
        } else {
            kuvo_object_set_fill(bar, kGrey, kGrey);
        }
        // On the last interval no bar has this index, so nothing blinks.
        if (wait_next && i == index + 1) {
            view->blinking_bar = bar;
            view->blink_top = work ? kWorkHighlightTop : kRestHighlight;
            view->blink_bottom = work ? kWorkHighlightBottom : kRestHighlight;
        }
        if (!wait_next && i == index) {
            view->cover = kuvo_box_create(bar);
            // Takes the cover out of any layout, so that its place is set by the alignment alone.
            tk_object_add_flag(view->cover, TkFlagIgnoreLayout);
            tk_object_set_size(view->cover, width, kBarHeight);
            tk_object_align(view->cover, TkAlignRightMid, 0, 0);
            kuvo_object_set_fill(view->cover, kCoverTop, kGrey);
        }
        x += width;
        // Taken before the gap is added, so it is the right edge of the target bar. With 8 cycles
        // and index 6 the target is bar 13: 7 * 6 + 7 * 3 px of bars and 13 gaps put the edge at
        // 76.
        if (static_cast<int32_t>(i) == scroll_target) scroll_bar_right = x;
        x += kBarGap;
    }
    if (view->blinking_bar != nullptr) {
        TkAnimationSpec blink = kuvo_animation(view, exec_blink, 0, 255, kBlinkInMs, kBlinkDelayMs);
        // In over 500 ms and back over 1500 ms: one blink takes 2 s.
        blink.playback_ms = kBlinkBackMs;
        blink.repeat_count = kTkAnimationRepeatForever;
        tk_animation_start(&blink);
    }
    if (view->cover != nullptr) {
        TkAnimationSpec reveal = kuvo_animation(view, exec_cover, 100, 0, kRevealMs, kRevealDelayMs);
        tk_animation_start(&reveal);
    }
    // Scrolls only when the target bar ends beyond the display, and then just far enough to bring
    // its right edge to the display's edge. This also keeps scroll_x from turning positive.
    if (scroll_target >= 0 && scroll_bar_right > static_cast<int32_t>(kGuiFrontWidth)) {
        view->scroll_x = static_cast<int32_t>(kGuiFrontWidth) - scroll_bar_right;
        TkAnimationSpec scroll = kuvo_animation(view->row, kuvo_exec_x, 0, view->scroll_x, kScrollMs, kScrollDelayMs);
        tk_animation_start(&scroll);
    }
}

uint32_t progress_view_get_bar_count(const ProgressView* view) {
    dexi_check(view != nullptr);
    return view->bar_count;
}

int32_t progress_view_get_scroll_target_x(const ProgressView* view) {
    dexi_check(view != nullptr);
    return view->scroll_x;
}
