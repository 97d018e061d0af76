// The timer indicator's presets (its three layers: background animation, progress Lottie,
// foreground image), the one built-in transition, the countdown label's colour presets, and the
// slot text that moves the progress Lottie.
#pragma once

#include <cstddef>
#include <cstdint>

#include "toolbox/color.h"

enum TimerIndicatorProgressDirection : uint8_t {
    TimerIndicatorProgressDirectionHorizontal = 0,
    TimerIndicatorProgressDirectionVertical = 1,
};

// A null path leaves its layer out.
typedef struct {
    struct {
        const char* anim_path;
    } background_config;
    struct {
        const char* lottie_path;
        TimerIndicatorProgressDirection direction;
        uint8_t start_offset_px;
        uint8_t end_offset_px;
    } progress_config;
    struct {
        const char* image_path;
    } foreground_config;
} TimerIndicatorPreset;

typedef struct {
    const char* anim_path;
    uint32_t duration_ms;
    int32_t start_width_px;
    int32_t end_width_px;
} TimerIndicatorTransition;

typedef struct {
    struct {
        Color base;
        Color blink;
    } countdown_colors;
} TimerLabelPreset;

extern const TimerIndicatorPreset timer_indicator_preset_work;
extern const TimerIndicatorPreset timer_indicator_preset_rest;
extern const TimerIndicatorPreset timer_indicator_preset_open_work;
// From the open work indicator to the countdown indicator.
extern const TimerIndicatorTransition timer_indicator_transition_open_to_countdown;
extern const TimerLabelPreset timer_label_preset_work;
extern const TimerLabelPreset timer_label_preset_rest;

constexpr size_t kTimerIndicatorSlotTextSize = 73;  // 72 characters and the terminator

// The Lottie slot text that puts the progress layer at `progress` (0 … 1; anything else, NaN
// included, is held to that range). False when the preset has no progress layer.
bool timer_indicator_progress_slot_text(const TimerIndicatorPreset* preset, float progress, char* out,
                                        size_t size);
