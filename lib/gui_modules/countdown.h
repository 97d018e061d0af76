// The countdown module: hours, minutes and seconds left until a moment, or gone since it, read
// from the real-time clock and redrawn when its second changes.
//
// GUI lock held for every call; the timer and the callback run in the GUI thread.
#pragma once

#include <cstdint>

#include "gui/widget.h"
#include "toolbox/color.h"

struct Countdown;

enum CountdownDirection : uint8_t {
    CountdownDirectionTimeLeft = 0,
    CountdownDirectionTimeSince = 1,
};

enum CountdownShowHour : uint8_t {
    CountdownShowHourAlways = 0,
    CountdownShowHourWhenNonZero = 1,
};

// Called once a second while a TimeLeft countdown stands at zero.
typedef void (*CountdownCallback)(void* context);

extern const TkClass countdown_lvgl_class;

#ifdef __cplusplus
extern "C" {
#endif

Countdown* countdown_alloc(Widget* parent);
void countdown_free(Countdown* countdown);
Widget* countdown_get_base(Countdown* countdown);
// `time` in seconds since 1970 (UTC). Shows the time at once and then follows the clock.
void countdown_begin(Countdown* countdown, uint64_t time, CountdownDirection direction, CountdownShowHour hours);
// Pauses; the last text stays.
void countdown_stop(Countdown* countdown);
void countdown_set_callback(Countdown* countdown, CountdownCallback callback, void* context);
// The colour's alpha byte is the text's opacity.
void countdown_set_text_color(Countdown* countdown, Color color);

#ifdef __cplusplus
}
#endif
