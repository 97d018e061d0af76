// The clock face the main and the clock scenes both show: the clock view on the front window with
// the application's saved switches, set to the local time at each tick. Application thread.
#pragma once

#include "clock/clock_app_i.h"
#include "clock/clock_view.h"

// The saved switches as they stand now (taken under the settings lock, which is not held after).
ClockSettings clock_face_settings(ClockApp* app);
// A new face on the front window aligned as `align`, with `settings`. GUI lock held.
ClockView* clock_face_alloc(ClockApp* app, const ClockSettings& settings, Align align);
// Shows the local time on `view` (takes the GUI lock).
void clock_face_refresh(ClockApp* app, ClockView* view);
