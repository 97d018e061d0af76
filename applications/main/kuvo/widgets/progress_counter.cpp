// The progress counter: a one-line window over a column of the two counts that scrolls after
// 500 ms, and the total.
#include "widgets/progress_counter.h"

#include <cstdio>
#include <cstdlib>

#include "dexi/core/check.h"
#include "widgets/kuvo_widget_util.h"

namespace {
// Shows a count and a total such as "1/3", with the count rolling up from the one before. The
// roller is a window one line high over a column that holds the earlier count above the done
// count; moving the column up by one line swaps one for the other. The total sits beside the
// window and does not move. Each call of progress_counter_set_values fills all three texts, puts
// the column back at the top and starts the roll.
constexpr GuiFont kFont = GuiFontArkNumeralsRegular10;
constexpr uint32_t kRollDelayMs = 500;
constexpr uint32_t kRollMs = 300;
}  // namespace

struct ProgressCounter {
    Widget* base;
    TkObject* roller;
    TkObject* roll_column;
    TkObject* done_text;
    TkObject* before_text;
    TkObject* total_text;
};

ProgressCounter* progress_counter_alloc(Widget* parent) {
    auto* counter = static_cast<ProgressCounter*>(calloc(1, sizeof(ProgressCounter)));
    counter->base = kuvo_widget_create(parent);
    TkObject* base = widget_get_object(counter->base);
    kuvo_box_set_flex(base, TkFlexFlowRow, 0);
    counter->roller = kuvo_box_create(base);
    // The window height and the roll distance in progress_counter_set_values both come from the
    // line height of kFont, so a font change keeps them equal.
    const int32_t line = gui_font_to_lvgl(kFont)->line_height;
    tk_object_set_height(counter->roller, line);
    tk_object_set_style_number(counter->roller, TkStyleClipCorner, 1);
    counter->roll_column = kuvo_box_create(counter->roller);
    kuvo_box_set_flex(counter->roll_column, TkFlexFlowColumn, 0);
    // Aligns the two counts at their right edge, so the units digit stays next to the total when 9
    // rolls to 10.
    tk_object_set_style_number(counter->roll_column, TkStyleFlexCrossPlace, TkFlexAlignEnd);
    // The count before shows first; the column then rolls up to the done count below it.
    counter->before_text = kuvo_text_create(counter->roll_column, "", kFont, kTkColorWhite);
    counter->done_text = kuvo_text_create(counter->roll_column, "", kFont, kTkColorWhite);
    counter->total_text = kuvo_text_create(base, "", kFont, kTkColorWhite);
    return counter;
}

void progress_counter_free(ProgressCounter* counter) {
    dexi_check(counter != nullptr);
    // The roll moves roll_column, so it has to end before the widget tree goes.
    tk_animation_stop(counter->roll_column, nullptr);
    widget_free(counter->base);
    free(counter);
}

Widget* progress_counter_get_base(ProgressCounter* counter) {
    dexi_check(counter != nullptr);
    return counter->base;
}

void progress_counter_set_values(ProgressCounter* counter, uint32_t done, uint32_t total) {
    dexi_check(counter != nullptr);
    // Large enough for any uint32_t: ten digits, the slash and the terminator take 12 bytes.
    char text[16];
    snprintf(text, sizeof(text), "%lu", static_cast<unsigned long>(done));
    tk_label_set_text(counter->done_text, text);
    // For done = 3 this is 2. For done = 0 it stays 0 instead of wrapping round to 4294967295, and
    // the roll then goes from 0 to 0.
    snprintf(text, sizeof(text), "%lu", static_cast<unsigned long>(done > 0 ? done - 1 : 0));
    tk_label_set_text(counter->before_text, text);
    snprintf(text, sizeof(text), "/%lu", static_cast<unsigned long>(total));
    tk_label_set_text(counter->total_text, text);
    const int32_t line = gui_font_to_lvgl(kFont)->line_height;
    // The roll before this one left the column one line up; without the reset the new done count
    // would already show during the 500 ms delay.
    tk_object_set_y(counter->roll_column, 0);
    TkAnimationSpec roll = kuvo_animation(counter->roll_column, kuvo_exec_y, 0, -line, kRollMs, kRollDelayMs);
    roll.path = TkAnimationPathEaseOut;
    tk_animation_start(&roll);
}

void progress_counter_get_text(const ProgressCounter* counter, char* out, size_t size) {
    dexi_check(counter != nullptr);
    // Reads the done count and not the one before it, so the result is the same before, during and
    // after the roll. Output longer than `size` is cut and still terminated.
    snprintf(out, size, "%s%s", tk_label_get_text(counter->done_text), tk_label_get_text(counter->total_text));
}
