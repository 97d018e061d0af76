// The clock view of the front display: the calendar picture with the day of the month, and beside
// it the time and, below, the month and weekday. In 12-hour form the hours run 12, 1 ... 11 and
// "AM" or "PM" follows the time where it fits: always but when both seconds and the date are shown
// (the view would be wider than the display).
//
// GUI lock held for every call.
#pragma once

#include <cstddef>

#include "gui/widget.h"
#include "time_zones/datetime.h"

typedef struct ClockView ClockView;

#ifdef __cplusplus
extern "C" {
#endif

// A new view shows the date and the seconds, in 24-hour form.
ClockView* clock_view_alloc(Widget* parent);
void clock_view_free(ClockView* view);
Widget* clock_view_get_base(ClockView* view);
void clock_view_set_show_date(ClockView* view, bool show);
void clock_view_set_show_seconds(ClockView* view, bool show);
void clock_view_set_twelve_hour(ClockView* view, bool twelve_hour);
// `local` is the local date and time to show.
void clock_view_set_time(ClockView* view, const DateTime* local);

// The view's time text ("09:05", "9:05:07") into `buffer` of at least 9 bytes; returns the marker
// ("AM", "PM") of the 12-hour form, null in the 24-hour form.
const char* clock_view_format_time(const utz_time_t* time, bool show_seconds, bool twelve_hour, char* buffer,
                                   size_t size);

#ifdef __cplusplus
}
#endif
