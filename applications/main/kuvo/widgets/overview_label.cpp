// The overview label: two columns whose title and length light up from grey and back, WORK at
// once and REST a second later.
#include "widgets/overview_label.h"

#include <cstdlib>

#include "dexi/core/check.h"
#include "widgets/kuvo_widget_util.h"
#include "widgets/timer_texts.h"

namespace {
constexpr TkColor kGrey = tk_color_hex(0x3F444D);
constexpr TkColor kWorkColour = tk_color_hex(0xFF0000);
constexpr TkColor kRestColour = tk_color_hex(0x13F562);
constexpr uint32_t kLightMs = 250;
constexpr uint32_t kHoldMs = 750;
// Equals kLightMs + kHoldMs, so REST starts to brighten at the very moment WORK starts to dim;
// change these three together to keep the hand-over.
constexpr uint32_t kRestDelayMs = 1000;

// One column's labels and lit title colour. Its address doubles as the animation variable, so a
// Column must not move or go away while its light-up runs.
struct Column {
    TkObject* title;
    TkObject* length;
    TkColor title_colour;
};
}  // namespace

struct OverviewLabel {
    Widget* base;
    Column work;
    Column rest;
};

namespace {

// `value` is the time into the light-up: up in kLightMs, held kHoldMs, down in kLightMs.
void exec_light(void* variable, int32_t value) {
    auto* column = static_cast<Column*>(variable);
    const int32_t up = kLightMs;
    const int32_t down_from = kLightMs + kHoldMs;
    // Piecewise ramp over 0..1250: 125 gives 127, 250 to 1000 gives 255, 1125 gives 128 and 1250
    // gives 0, which is grey again.
    int32_t level = value < up ? value * 255 / up
                    : value < down_from ? 255
                                        : 255 - (value - down_from) * 255 / static_cast<int32_t>(kLightMs);
    // Clamped before narrowing to a byte, where 256 would wrap to 0 and show as grey.
    auto ratio = static_cast<uint8_t>(level < 0 ? 0 : level > 255 ? 255 : level);
    tk_object_set_style_color(column->title, TkStyleTextColor, tk_color_mix(column->title_colour, kGrey, ratio));
    tk_object_set_style_color(column->length, TkStyleTextColor, tk_color_mix(kTkColorWhite, kGrey, ratio));
}

// Both texts start grey and the length starts empty, so a column stays unlit until
// overview_label_set_intervals fills it and starts the light-up.
void make_column(TkObject* parent, Column* column, const char* title, TkColor colour) {
    TkObject* box = kuvo_box_create(parent);
    kuvo_box_set_flex(box, TkFlexFlowColumn, 1);
    column->title = kuvo_text_create(box, title, GuiFontBf5x7, kGrey);  // the 4x5 face has no W that reads
    column->length = kuvo_text_create(box, "", GuiFontArkNumeralsSmall10, kGrey);
    column->title_colour = colour;
}

void light(Column* column, uint32_t delay_ms) {
    // Up, hold and down: 2 * 250 + 750 = 1250 ms. The animated value runs from 0 to this same
    // number, so exec_light can read it as elapsed milliseconds.
    const uint32_t total = 2 * kLightMs + kHoldMs;
    TkAnimationSpec spec = kuvo_animation(column, exec_light, 0, static_cast<int32_t>(total), total, delay_ms);
    tk_animation_start(&spec);
}

}  // namespace

OverviewLabel* overview_label_alloc(Widget* parent) {
    auto* label = static_cast<OverviewLabel*>(calloc(1, sizeof(OverviewLabel)));
    label->base = kuvo_widget_create(parent);
    TkObject* base = widget_get_object(label->base);
    kuvo_box_set_flex(base, TkFlexFlowRow, 6);
    make_column(base, &label->work, "WORK", kWorkColour);
    make_column(base, &label->rest, "REST", kRestColour);
    return label;
}

void overview_label_free(OverviewLabel* label) {
    dexi_check(label != nullptr);
    // Both light-ups must end before the widgets and the label are freed, because exec_light
    // writes through the Column pointers, even for a REST still waiting out its delay.
    tk_animation_stop(&label->work, nullptr);
    tk_animation_stop(&label->rest, nullptr);
    widget_free(label->base);
    free(label);
}

Widget* overview_label_get_base(OverviewLabel* label) {
    dexi_check(label != nullptr);
    return label->base;
}

void overview_label_set_intervals(OverviewLabel* label, uint32_t work_min, uint32_t rest_min) {
    dexi_check(label != nullptr);
    char text[16];
    overview_length_format(work_min, text, sizeof(text));
    tk_label_set_text(label->work.length, text);
    overview_length_format(rest_min, text, sizeof(text));
    tk_label_set_text(label->rest.length, text);
    // Each call lights both columns, even with unchanged lengths. WORK runs from 0 to 1250 ms and
    // REST from 1000 to 2250 ms.
    light(&label->work, 0);
    light(&label->rest, kRestDelayMs);
}

const char* overview_label_get_work_text(const OverviewLabel* label) {
    return tk_label_get_text(label->work.length);
}

const char* overview_label_get_rest_text(const OverviewLabel* label) {
    return tk_label_get_text(label->rest.length);
}
