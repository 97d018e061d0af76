// Date and time helpers: the Gregorian calendar, Unix timestamps and ISO 8601 text. Pure
// functions, safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dexi_hal/rtc.h"
#include "time_zones/utz.h"

// A local date and time and the offset that was applied to UTC to get it.
typedef struct {
    DateTime datetime;
    utz_offset_t offset;
} LocalTime;

constexpr size_t kDatetimeOffsetSize = 8;      // "+05:45"
constexpr size_t kDatetimeTimestampSize = 27;  // "2025-03-30T03:15:00+02:00"
// The years the RTC holds (two digits after 2000).
constexpr uint16_t kDatetimeRtcFirstYear = 2000;
constexpr uint16_t kDatetimeRtcLastYear = 2099;

#ifdef __cplusplus
extern "C" {
#endif

bool datetime_is_leap_year(uint16_t year);
uint16_t datetime_get_days_per_year(uint16_t year);
// `month` 1 to 12.
uint8_t datetime_get_days_per_month(bool leap, uint8_t month);
// 1 = Monday ... 7 = Sunday, for any Gregorian date.
uint8_t datetime_get_weekday(uint16_t year, uint8_t month, uint8_t day);
// A real date and time of day (the weekday is not looked at).
bool datetime_validate_datetime(const DateTime* datetime);
// Within the years the RTC can hold.
bool datetime_is_rtc_year(const DateTime* datetime);

// Seconds since 1970-01-01 00:00:00 UTC (the weekday is not looked at).
uint64_t datetime_datetime_to_timestamp(const DateTime* datetime);
DateTime datetime_timestamp_to_datetime(uint64_t timestamp);
uint64_t datetime_datetime_to_timestamp_ms(const DateTimeMs* datetime);
DateTimeMs datetime_timestamp_to_datetime_ms(uint64_t timestamp_ms);

// "+02:00", "-03:30"; `buffer` of kDatetimeOffsetSize bytes.
void datetime_format_offset(const utz_offset_t* offset, char* buffer);
// "2025-03-30T03:15:00+02:00"; `buffer` of kDatetimeTimestampSize bytes.
void datetime_format_timestamp(const LocalTime* local_time, char* buffer);
// ISO 8601 with date, "T", time and offset ("2025-01-02T03:04:05+01:00", "20250102T030405Z"):
// `datetime` receives the UTC date and time. False, with `datetime` untouched, for any other text.
bool datetime_parse_timestamp(const char* text, DateTime* datetime);

#ifdef __cplusplus
}
#endif
