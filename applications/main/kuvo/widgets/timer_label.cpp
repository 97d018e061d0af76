// The countdown label: texts from timer_texts, colours and their blink, and the show/hide
// animations of the text and its shade.
#include "widgets/timer_label.h"

#include <cstdlib>
#include <initializer_list>

#include "dexi/core/check.h"
#include "widgets/kuvo_widget_util.h"
#include "widgets/timer_texts.h"

namespace {
// Draws the remaining time as text and recolours it near the end. timer_label_set_time does the
// main work: it gets the strings from timer_label_text_make, writes them to the text objects and
// picks steady white, a fade or a blink. Show and hide move the shade and fade the text column
// with animations separate from the colour one, so the time can be set while the label comes or
// goes. Animations run on three targets, the label itself, the shade and the column, and all three
// are stopped before the label is freed.
constexpr int32_t kLeftOffset = 10;
constexpr uint32_t kColourFadeMs = 1000;
// The two legs of the blink add up to 1000 ms, so a label updated once a second blinks once a
// second.
constexpr uint32_t kBlinkInMs = 333;
constexpr uint32_t kBlinkOutMs = 667;
constexpr uint32_t kBackgroundSlideMs = 667;
constexpr uint32_t kTextFadeMs = 333;
constexpr uint32_t kTextFadeDelayMs = 250;
constexpr int32_t kBackgroundHiddenX = 40;
}  // namespace

struct TimerLabel {
    Widget* base;
    TkObject* background;
    TkObject* column;
    TkObject* main_text;
    TkObject* seconds_text;
    TkObject* left_text;
    TimerLabelPreset preset;
    // The colour pair of the running animation, kept here because exec_colour gets only the label
    // and a step value. There is a single pair, so only one colour animation can run at a time.
    TkColor from;
    TkColor to;
    bool is_shown;
    bool has_background;
};

namespace {

// The channels go in blue first, and the alpha of `color` is dropped.
TkColor tk_color_of(Color color) {
    return TkColor{color.b, color.g, color.r};
}

void set_text_colour(TimerLabel* label, TkColor colour) {
    for (TkObject* text : {label->main_text, label->seconds_text, label->left_text}) {
        tk_object_set_style_color(text, TkStyleTextColor, colour);
    }
}

// Moves the texts' colour from `from` (0) to `to` (255).
void exec_colour(void* variable, int32_t value) {
    auto* label = static_cast<TimerLabel*>(variable);
    set_text_colour(label, tk_color_mix(label->to, label->from, static_cast<uint8_t>(value)));
}

// A `back_ms` of 0 leaves the texts at `to`; otherwise the colour runs back to `from` in that
// time.
void start_colour(TimerLabel* label, TkColor from, TkColor to, uint32_t in_ms, uint32_t back_ms) {
    label->from = from;
    label->to = to;
    TkAnimationSpec spec = kuvo_animation(label, exec_colour, 0, 255, in_ms);
    spec.playback_ms = back_ms;
    tk_animation_start(&spec);
}

}  // namespace

TimerLabel* timer_label_alloc(Widget* parent) {
    auto* label = static_cast<TimerLabel*>(calloc(1, sizeof(TimerLabel)));
    label->base = kuvo_widget_create(parent);
    TkObject* base = widget_get_object(label->base);
    tk_object_align(base, TkAlignLeftMid, kLeftOffset, 0);

    label->background = kuvo_box_create(base);
    // Kept out of the layout so that its x can be animated, and hidden until a background is
    // enabled.
    tk_object_add_flag(label->background, TkFlagIgnoreLayout | TkFlagHidden);
    tk_object_set_size(label->background, tk_percent(100), tk_percent(100));
    tk_object_set_style_color(label->background, TkStyleBackgroundColor, kTkColorWhite);
    tk_object_set_style_color(label->background, TkStyleBackgroundGradientColor, kTkColorBlack);
    tk_object_set_style_number(label->background, TkStyleBackgroundGradientDirection, TkGradientHorizontal);
    tk_object_set_style_number(label->background, TkStyleBackgroundGradientStartOpacity, 255);
    tk_object_set_style_number(label->background, TkStyleBackgroundGradientEndOpacity, 255);
    tk_object_set_style_number(label->background, TkStyleBackgroundOpacity, 255);
    // Multiplying leaves the artwork unchanged under the white end of the gradient and turns it
    // black under the black end.
    tk_object_set_style_number(label->background, TkStyleBlendMode, TkBlendMultiply);

    label->column = kuvo_box_create(base);
    kuvo_box_set_flex(label->column, TkFlexFlowColumn, 1);
    tk_object_set_style_number(label->column, TkStyleFlexCrossPlace, TkFlexAlignStart);
    TkObject* row = kuvo_box_create(label->column);
    kuvo_box_set_flex(row, TkFlexFlowRow, 1);
    tk_object_set_style_number(row, TkStyleFlexCrossPlace, TkFlexAlignEnd);
    label->main_text = kuvo_text_create(row, "", GuiFontArkNumeralsRegular10, kTkColorWhite);
    label->seconds_text = kuvo_text_create(row, "", GuiFontBf4x5, kTkColorWhite);
    label->left_text = kuvo_text_create(label->column, "LEFT", GuiFontBf4x5, kTkColorWhite);
    // Must come before the timer_label_set_time call below, which reads these colours and, at 0
    // seconds, already starts the blink.
    label->preset = timer_label_preset_work;
    label->is_shown = true;
    timer_label_set_time(label, 0);
    return label;
}

void timer_label_free(TimerLabel* label) {
    dexi_check(label != nullptr);
    // exec_colour reaches the texts through the label, so its animation has to end before either
    // is freed.
    tk_animation_stop(label, nullptr);
    tk_animation_stop(label->background, nullptr);
    tk_animation_stop(label->column, nullptr);
    widget_free(label->base);
    free(label);
}

Widget* timer_label_get_base(TimerLabel* label) {
    dexi_check(label != nullptr);
    return label->base;
}

void timer_label_set_time(TimerLabel* label, uint32_t time_s) {
    dexi_check(label != nullptr);
    TimerLabelText text;
    timer_label_text_make(time_s, &text);
    tk_label_set_text(label->main_text, text.main_text);
    tk_object_set_style_font(label->main_text, gui_font_to_lvgl(text.is_condensed ? GuiFontArkNumeralsCondensed10
                                                                                  : GuiFontArkNumeralsRegular10));
    tk_label_set_text(label->seconds_text, text.seconds_text);
    if (text.is_seconds_shown) {
        tk_object_clear_flag(label->seconds_text, TkFlagHidden);
    } else {
        tk_object_add_flag(label->seconds_text, TkFlagHidden);
    }

    TkColor base = tk_color_of(label->preset.countdown_colors.base);
    TkColor blink = tk_color_of(label->preset.countdown_colors.blink);
    // Stopped first, or a fade still running would paint over the white set below.
    tk_animation_stop(label, exec_colour);
    // With one update a second, the fade begun at 4 reaches the base colour as 3 arrives, so the
    // blink starts without a jump. The blink restarts on each call from 3 down to 0.
    if (time_s == 4) {
        start_colour(label, kTkColorWhite, base, kColourFadeMs, 0);
    } else if (time_s > 3) {
        set_text_colour(label, kTkColorWhite);
    } else {
        start_colour(label, base, blink, kBlinkInMs, kBlinkOutMs);
    }
}

// Copies the preset but repaints nothing: the new colours show from the next timer_label_set_time.
void timer_label_set_preset(TimerLabel* label, const TimerLabelPreset* preset) {
    dexi_check(label != nullptr && preset != nullptr);
    label->preset = *preset;
}

void timer_label_enable_background(TimerLabel* label, bool enable) {
    dexi_check(label != nullptr);
    // Remembered even while the label is hidden, so that timer_label_show can reveal the shade
    // later.
    label->has_background = enable;
    if (enable && label->is_shown) {
        tk_object_clear_flag(label->background, TkFlagHidden);
        tk_object_set_x(label->background, 0);
    } else {
        tk_object_add_flag(label->background, TkFlagHidden);
    }
}

void timer_label_show(TimerLabel* label, bool animate) {
    dexi_check(label != nullptr);
    label->is_shown = true;
    tk_object_clear_flag(widget_get_object(label->base), TkFlagHidden);
    if (label->has_background) tk_object_clear_flag(label->background, TkFlagHidden);
    if (animate) {
        TkAnimationSpec slide = kuvo_animation_bezier(label->background, kuvo_exec_x, kBackgroundHiddenX, 0,
                                                      kBackgroundSlideMs, 102, 512, 358, 1024);
        tk_animation_start(&slide);
        // The text starts 250 ms late and is complete at 583 ms, before the shade settles at 667
        // ms.
        TkAnimationSpec fade = kuvo_animation(label->column, kuvo_exec_opacity, 0, 255, kTextFadeMs, kTextFadeDelayMs);
        tk_animation_start(&fade);
    } else {
        // Stopped before the final values are set, or the next animation step would overwrite
        // them.
        tk_animation_stop(label->background, kuvo_exec_x);
        tk_animation_stop(label->column, kuvo_exec_opacity);
        tk_object_set_x(label->background, 0);
        kuvo_exec_opacity(label->column, 255);
    }
}

void timer_label_hide(TimerLabel* label, bool animate) {
    dexi_check(label != nullptr);
    // Changes at once, even while an animated hide still has 333 ms to run. The base object is not
    // hidden; the text disappears by opacity alone.
    label->is_shown = false;
    if (animate) {
        TkAnimationSpec slide = kuvo_animation(label->background, kuvo_exec_x, 0, kBackgroundHiddenX, kTextFadeMs);
        tk_animation_start(&slide);
        TkAnimationSpec fade = kuvo_animation(label->column, kuvo_exec_opacity, 255, 0, kTextFadeMs);
        tk_animation_start(&fade);
    } else {
        tk_animation_stop(label->background, kuvo_exec_x);
        tk_animation_stop(label->column, kuvo_exec_opacity);
        tk_object_set_x(label->background, kBackgroundHiddenX);
        kuvo_exec_opacity(label->column, 0);
    }
}

bool timer_label_is_shown(const TimerLabel* label) {
    dexi_check(label != nullptr);
    return label->is_shown;
}

const char* timer_label_get_main_text(const TimerLabel* label) {
    return tk_label_get_text(label->main_text);
}

const char* timer_label_get_seconds_text(const TimerLabel* label) {
    // Hidden below an hour, when the seconds are part of the main text.
    return tk_object_has_flag(label->seconds_text, TkFlagHidden) ? "" : tk_label_get_text(label->seconds_text);
}
