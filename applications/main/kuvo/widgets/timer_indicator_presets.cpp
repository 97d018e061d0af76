// The indicator's and the label's built-in presets, and the progress slot text.
#include "widgets/timer_indicator_presets.h"

#include <cmath>
#include <cstdio>

#include "dexi/core/check.h"

// Colours are written blue, green, red, alpha.
#define KUVO_ASSETS "/ext/apps_assets/kuvo/"

// Holds the constant presets for the work, rest and open work displays, the transition between two
// of those displays, and two sets of label colours. The one function turns a preset's pixel
// offsets and a progress share into the slot text for its Lottie layer. It keeps no state and
// allocates nothing, so the same preset and progress give the same text.
const TimerIndicatorPreset timer_indicator_preset_work = {
    .background_config = {.anim_path = KUVO_ASSETS "animations/particles_kuvo_41x16.anim"},
    .progress_config = {.lottie_path = KUVO_ASSETS "lottie/progress_kuvo_41x16.json",
                        .direction = TimerIndicatorProgressDirectionHorizontal,
                        .start_offset_px = 0,
                        .end_offset_px = 38},
    .foreground_config = {.image_path = KUVO_ASSETS "images/indicator_kuvo_41x16.bin"},
};

const TimerIndicatorPreset timer_indicator_preset_rest = {
    .background_config = {.anim_path = KUVO_ASSETS "animations/particles_rest_41x16.anim"},
    .progress_config = {.lottie_path = KUVO_ASSETS "lottie/progress_rest_41x16.json",
                        .direction = TimerIndicatorProgressDirectionVertical,
                        .start_offset_px = 0,
                        .end_offset_px = 22},
    .foreground_config = {.image_path = KUVO_ASSETS "images/indicator_rest_41x16.bin"},
};

// With both the Lottie and the image path null, only the background animation is left, and
// timer_indicator_progress_slot_text returns false for this preset.
const TimerIndicatorPreset timer_indicator_preset_open_work = {
    .background_config = {.anim_path = KUVO_ASSETS "animations/indicator_kuvo_72x16.anim"},
    .progress_config = {.lottie_path = nullptr,
                        .direction = TimerIndicatorProgressDirectionHorizontal,
                        .start_offset_px = 0,
                        .end_offset_px = 0},
    .foreground_config = {.image_path = nullptr},
};

const TimerIndicatorTransition timer_indicator_transition_open_to_countdown = {
    .anim_path = KUVO_ASSETS "animations/indicator_kuvo_transition_72x16.anim",
    .duration_ms = 666,
    .start_width_px = 70,
    .end_width_px = 39,
};

const TimerLabelPreset timer_label_preset_work = {
    .countdown_colors = {.base = {119, 96, 255, 255}, .blink = {57, 41, 139, 255}},
};

const TimerLabelPreset timer_label_preset_rest = {
    .countdown_colors = {.base = {135, 194, 62, 255}, .blink = {68, 99, 29, 255}},
};

bool timer_indicator_progress_slot_text(const TimerIndicatorPreset* preset, float progress, char* out,
                                        size_t size) {
    dexi_check(preset != nullptr && out != nullptr && size > 0);
    // Returns before anything is written, so `out` keeps its old content on false.
    if (preset->progress_config.lottie_path == nullptr) return false;
    const auto& config = preset->progress_config;
    // The enum's base type is unsigned, so this one comparison catches every value other than the
    // two directions.
    if (config.direction > TimerIndicatorProgressDirectionVertical) {
        dexi_crash("Invalid TimerIndicatorProgressDirection value");
    }
    // A run without a length of its own divides 0 by 0 upstream; never let that reach the text.
    if (!std::isfinite(progress) || progress < 0.0f) progress = 0.0f;
    if (progress > 1.0f) progress = 1.0f;
    // Linear between the two offsets: the work preset at 0.5 gives 19.00, the rest preset at 0.25
    // gives 5.50.
    float offset = static_cast<float>(config.start_offset_px) +
                   (static_cast<float>(config.end_offset_px) - static_cast<float>(config.start_offset_px)) * progress;
    bool horizontal = config.direction == TimerIndicatorProgressDirectionHorizontal;
    // The axis not in use stays at 0.00. Offsets are at most 255, so the longest text is 62
    // characters and fits a buffer of kTimerIndicatorSlotTextSize.
    snprintf(out, size < kTimerIndicatorSlotTextSize ? size : kTimerIndicatorSlotTextSize,
             "{ \"%s\": {  \"p\": {   \"k\": [     %.2f,     %.2f   ]}}}", horizontal ? "hor_offset" : "ver_offset",
             static_cast<double>(horizontal ? offset : 0.0f), static_cast<double>(horizontal ? 0.0f : offset));
    return true;
}
