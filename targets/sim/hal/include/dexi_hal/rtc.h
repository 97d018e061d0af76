// The real-time clock: UTC, kept across resets by the backup domain.
#pragma once

#include <cstdint>

constexpr uint32_t kDexiHalRtcFirstBootMarker = 0x10F1;
// 2026-01-01 00:00:00 UTC: the clock's value on the first boot.
constexpr uint64_t kDexiHalRtcDefaultTimestamp = 1767225600;

void dexi_hal_rtc_init_early();
void dexi_hal_rtc_init();
uint32_t dexi_hal_rtc_get_timestamp();     // seconds since 1970
uint64_t dexi_hal_rtc_get_timestamp_ms();  // milliseconds since 1970
void dexi_hal_rtc_set_timestamp_ms(uint64_t timestamp_ms);

// Calendar date and time, UTC, as the clock holds it.
typedef struct {
    uint16_t year;
    uint8_t month;       // 1-12
    uint8_t dayofmonth;  // 1-31
    uint8_t dayofweek;   // 1 = Monday ... 7 = Sunday
} utz_date_t;

typedef struct {
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
} utz_time_t;

typedef struct {
    utz_date_t date;
    utz_time_t time;
} DateTime;

typedef struct {
    DateTime date_time;
    uint16_t millis;
} DateTimeMs;

// In steps of 1/256 s, the clock's resolution. Not from an interrupt.
DateTimeMs dexi_hal_rtc_get_datetime();
// Years 2000 to 2099, as the clock's two-digit year holds them. Not from an interrupt.
void dexi_hal_rtc_set_datetime(const DateTimeMs* datetime);
// Conversions between a calendar time (UTC) and milliseconds since 1970.
uint64_t dexi_hal_rtc_datetime_to_timestamp_ms(const DateTimeMs* datetime);
DateTimeMs dexi_hal_rtc_timestamp_ms_to_datetime(uint64_t timestamp_ms);
