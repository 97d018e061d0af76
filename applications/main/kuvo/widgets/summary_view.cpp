// The summary view: segments on a dark rounded row, lit one after another over one second.
#include "widgets/summary_view.h"

#include <cstdlib>

#include "dexi/core/check.h"
#include "widgets/kuvo_widget_util.h"
#include "widgets/progress_geometry.h"

namespace {
// Draws a row of segments and lights them with toolkit animations. Setting the cycle count
// rebuilds the row and starts one sequence animation running from 0 to 1000. As that value passes
// a segment's threshold, the segment gets its own fade and a white flash. When the sequence ends,
// the completion callback runs. Animations keep raw pointers to the view and its objects, so they
// are stopped before the row is rebuilt or the view is freed.
constexpr int32_t kSegmentHeight = 7;
constexpr uint32_t kStartDelayMs = 500;
constexpr uint32_t kSequenceMs = 1000;
constexpr uint32_t kSegmentFadeMs = 500;
constexpr uint32_t kFlashMs = 250;
}  // namespace

struct SummaryView {
    Widget* base;
    TkObject* segments[kSummaryViewMaxSegments];
    TkObject* flashes[kSummaryViewMaxSegments];
    // Number of valid entries in both arrays. It starts at zero, so freeing a view that never got
    // a cycle count has no segments to stop.
    uint32_t count;
    // Index of the next segment to light. It moves only forward during a sequence, so no segment
    // is started twice.
    uint32_t lit;
    SummaryViewCallback callback;
    void* context;
};

namespace {

// Lights segments in turn as the sequence's value passes them.
void exec_sequence(void* variable, int32_t value) {
    auto* view = static_cast<SummaryView*>(variable);
    // Segment i starts at i * 1000 / count: with 3 segments at 0, 333 and 666. The loop catches up
    // when one step of the value passes several thresholds, and testing lit against count first
    // also avoids a division by zero.
    while (view->lit < view->count && value >= static_cast<int32_t>(view->lit * 1000 / view->count)) {
        TkAnimationSpec fade = kuvo_animation(view->segments[view->lit], kuvo_exec_opacity, 0, 255, kSegmentFadeMs);
        tk_animation_start(&fade);
        TkAnimationSpec flash = kuvo_animation(view->flashes[view->lit], kuvo_exec_background_opacity, 0, 255, kFlashMs);
        // The flash rises for 250 ms and falls for 250 ms, so it ends together with the 500 ms
        // fade below it.
        flash.playback_ms = kFlashMs;
        tk_animation_start(&flash);
        ++view->lit;
    }
}

void sequence_done(void* variable, void* user_data) {
    (void)user_data;
    auto* view = static_cast<SummaryView*>(variable);
    // Lights whatever is still waiting before completion is reported. The last fades can still be
    // running when the callback is called.
    exec_sequence(view, 1000);
    if (view->callback != nullptr) view->callback(view->context);
}

}  // namespace

SummaryView* summary_view_alloc(Widget* parent) {
    auto* view = static_cast<SummaryView*>(calloc(1, sizeof(SummaryView)));
    view->base = kuvo_widget_create(parent);
    TkObject* base = widget_get_object(view->base);
    kuvo_box_set_flex(base, TkFlexFlowRow, 0);
    kuvo_object_set_fill(base, tk_color_hex(0x4F4B4B), tk_color_hex(0x3B3939));
    tk_object_set_style_number(base, TkStyleRadius, 2);
    tk_object_set_style_number(base, TkStyleClipCorner, 1);
    return view;
}

void summary_view_free(SummaryView* view) {
    dexi_check(view != nullptr);
    tk_animation_stop(view, nullptr);
    for (uint32_t i = 0; i < view->count; ++i) {
        tk_animation_stop(view->segments[i], nullptr);
        tk_animation_stop(view->flashes[i], nullptr);
    }
    widget_free(view->base);
    free(view);
}

Widget* summary_view_get_base(SummaryView* view) {
    dexi_check(view != nullptr);
    return view->base;
}

void summary_view_set_cycles_count(SummaryView* view, uint32_t cycles_count) {
    dexi_check(view != nullptr);
    tk_animation_stop(view, nullptr);
    // Uses the old count, so it must run before the count is replaced and while the old objects
    // still exist.
    for (uint32_t i = 0; i < view->count; ++i) {
        tk_animation_stop(view->segments[i], nullptr);
        tk_animation_stop(view->flashes[i], nullptr);
    }
    TkObject* base = widget_get_object(view->base);
    tk_object_delete_children(base);
    view->count = summary_view_segment_count(cycles_count);
    view->lit = 0;
    const int32_t width = static_cast<int32_t>(summary_view_segment_width(cycles_count));
    for (uint32_t i = 0; i < view->count; ++i) {
        TkObject* segment = kuvo_box_create(base);
        tk_object_set_size(segment, width, kSegmentHeight);
        kuvo_object_set_fill(segment, tk_color_hex(0xFF001D), tk_color_hex(0x680000));
        kuvo_exec_opacity(segment, 0);
        // The flash is a child of its segment, so it fades in with it and is deleted with it.
        TkObject* flash = kuvo_box_create(segment);
        tk_object_set_size(flash, tk_percent(100), tk_percent(100));
        kuvo_object_set_fill(flash, kTkColorWhite, kTkColorWhite, 0);
        view->segments[i] = segment;
        view->flashes[i] = flash;
    }
    TkAnimationSpec sequence = kuvo_animation(view, exec_sequence, 0, 1000, kSequenceMs, kStartDelayMs);
    sequence.path = TkAnimationPathEaseIn;
    sequence.done = sequence_done;
    tk_animation_start(&sequence);
}

void summary_view_set_completed_callback(SummaryView* view, SummaryViewCallback callback, void* context) {
    dexi_check(view != nullptr);
    view->callback = callback;
    view->context = context;
}

uint32_t summary_view_get_segment_count(const SummaryView* view) {
    dexi_check(view != nullptr);
    return view->count;
}
