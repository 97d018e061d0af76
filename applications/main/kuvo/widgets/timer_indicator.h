// The timer indicator on the front display: up to three layers from a preset (background
// animation, progress Lottie moved by the run's progress, foreground image), and the one animated
// change from the open work indicator to the countdown indicator. GUI lock held for every call.
#pragma once

#include "gui/widget.h"
#include "widgets/timer_indicator_presets.h"

typedef struct TimerIndicator TimerIndicator;

TimerIndicator* timer_indicator_alloc(Widget* parent);
void timer_indicator_free(TimerIndicator* indicator);
Widget* timer_indicator_get_base(TimerIndicator* indicator);
// Replaces every layer; with a transition, plays it first (null: at once).
void timer_indicator_set_preset(TimerIndicator* indicator, const TimerIndicatorPreset* preset,
                                const TimerIndicatorTransition* transition);
// `progress` 0 … 1 (held to that range).
void timer_indicator_set_progress(TimerIndicator* indicator, float progress);
void timer_indicator_enable_animations(TimerIndicator* indicator, bool enable);
// The slot text last handed to the progress layer ("" when none).
const char* timer_indicator_get_slot_text(const TimerIndicator* indicator);
