// The countdown label on the front display: "MM:SS" (or "H:MM" with small seconds from an hour)
// over the word "LEFT", in white that turns to the preset's colour in the last seconds; an
// optional shaded background when it sits over a theme's artwork. GUI lock held for every call.
#pragma once

#include <cstdint>

#include "gui/widget.h"
#include "widgets/timer_indicator_presets.h"

typedef struct TimerLabel TimerLabel;

TimerLabel* timer_label_alloc(Widget* parent);
void timer_label_free(TimerLabel* label);
Widget* timer_label_get_base(TimerLabel* label);
void timer_label_set_time(TimerLabel* label, uint32_t time_s);
void timer_label_set_preset(TimerLabel* label, const TimerLabelPreset* preset);
void timer_label_enable_background(TimerLabel* label, bool enable);
void timer_label_show(TimerLabel* label, bool animate);
void timer_label_hide(TimerLabel* label, bool animate);
bool timer_label_is_shown(const TimerLabel* label);
// The texts as drawn (for tests and screenshots).
const char* timer_label_get_main_text(const TimerLabel* label);
const char* timer_label_get_seconds_text(const TimerLabel* label);
