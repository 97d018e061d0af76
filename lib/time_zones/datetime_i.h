// The day arithmetic of the proleptic Gregorian calendar that the date helpers and the time-zone
// engine share. Counts are signed, so moments before 1970 work too. Pure functions.
#pragma once

#include <cstdint>

#include "time_zones/datetime.h"

// Days since 1970-01-01 (negative before it).
int64_t datetime_days_from_civil(int64_t year, unsigned month, unsigned day);
// The date `days` after 1970-01-01, with its weekday, at `second_of_day` (0 to 86399).
DateTime datetime_of_day(int64_t days, uint32_t second_of_day);
// Seconds since 1970-01-01 00:00:00 (the weekday is not looked at).
int64_t datetime_seconds_of(const DateTime* datetime);
