// The texts and numbers the timer's widgets show, worked out apart from drawing so that every
// widget and the back display's card word them the same way.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kuvo_timer/kuvo_timer.h"

constexpr size_t kTimerTextSize = 16;

// What the countdown label shows for `time_s` seconds left: "MM:SS" below an hour; from an hour
// "H:MM" with the seconds apart (and the condensed font from 10 hours, where "HH:MM" is wider).
typedef struct {
    char main_text[kTimerTextSize];
    char seconds_text[kTimerTextSize];
    bool is_seconds_shown;
    bool is_condensed;
} TimerLabelText;

void timer_label_text_make(uint32_t time_s, TimerLabelText* text);

// The remaining time on the back display's card: "%02lu:%02lu" below an hour, "%lu:%02lu:%02lu"
// from an hour.
void timer_card_time_format(uint32_t time_s, char* out, size_t size);

// The share of the run done, 0 … 1. A run with nothing counted down (an open-ended run, or a zero
// length countdown) has no share of its own: 0 while it counts, full once nothing is left.
float timer_progress_of(KuvoTimerMode mode, uint32_t elapsed_s, uint32_t remaining_s);

// An interval run's position for the progress widgets, kept inside the run however the snapshot
// that set it numbered it: the last index is 2 × cycles − 2 (the last work interval).
uint32_t timer_interval_index_clamp(uint32_t interval_idx, uint32_t cycles_count);

// The counter after an interval ended: `state` is the interval about to come, so Rest means a
// work interval just ended ((i + 1) / 2 of N) and Work a rest interval (i / 2 of N − 1).
void timer_progress_counter_values(KuvoTimerState state, uint32_t interval_idx, uint32_t cycles_count,
                                   uint32_t* done, uint32_t* total);

// An interval length on the overview: "%lum" below an hour, "%luh" on whole hours, else
// "%lu:%02lu".
void overview_length_format(uint32_t minutes, char* out, size_t size);
