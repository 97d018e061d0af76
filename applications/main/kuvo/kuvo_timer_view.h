// What the Timer scene shows for a run, decided apart from the scene: the indicator preset for the
// last known state and mode and the theme, whether the open-to-countdown transition plays, and
// whether the countdown label gets the "tweaks" of a custom theme.
#pragma once

#include "kuvo_timer/kuvo_timer.h"
#include "widgets/kuvo_theme.h"
#include "widgets/timer_indicator_presets.h"

// Null when the indicator keeps what it shows (state Idle or unknown). `custom` receives the
// preset built from a non-default theme and is returned when that one applies.
const TimerIndicatorPreset* kuvo_timer_view_indicator_preset(const KuvoThemeInfo* theme, bool is_default_theme,
                                                             KuvoTimerState state, KuvoTimerMode mode,
                                                             TimerIndicatorPreset* custom);
bool kuvo_timer_view_uses_transition(bool is_default_theme, KuvoTimerState state, KuvoTimerMode mode,
                                     KuvoTimerMode previous_mode);
bool kuvo_timer_view_has_label_tweaks(bool is_default_theme, KuvoTimerState state);
