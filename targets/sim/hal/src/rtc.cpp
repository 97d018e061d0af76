// Real-time clock. The calendar runs at 1 Hz with 1/256 s sub-seconds, so readings are in steps of
// 1/256 s as on the device.
#include "dexi_hal/rtc.h"

#include "dexi/core/check.h"
#include "dexi/core/kernel.h"
#include "dexi/core/log.h"
#include "models/backup_domain.h"

namespace {

// Reads and sets the clock kept in the backup domain and converts between epoch milliseconds and
// calendar dates. Readings are rounded down to the sub-second step on the way out; a time being
// set is passed on as given. The date forms go through the millisecond forms, so both share the
// same thread-context check.
constexpr uint64_t kSubSecondSteps = 256;

uint64_t quantise(uint64_t epoch_ms) {
    const uint64_t seconds = epoch_ms / 1000;
    // Both divisions round down: 1999 ms has 999 * 256 / 1000 = 255 steps, which give 996 ms, so
    // the result is 1996. Whole seconds come out unchanged.
    const uint64_t steps = (epoch_ms % 1000) * kSubSecondSteps / 1000;
    return seconds * 1000 + steps * 1000 / kSubSecondSteps;
}

}  // namespace

void dexi_hal_rtc_init_early() {}

void dexi_hal_rtc_init() {
    // The default time is set only while the marker is missing; later starts find it and leave the
    // running clock alone.
    if (backup_domain_rtc_marker() != kDexiHalRtcFirstBootMarker) {
        backup_domain_rtc_set_marker(kDexiHalRtcFirstBootMarker);
        backup_domain_rtc_set_ms(kDexiHalRtcDefaultTimestamp * 1000);
    }
    dexi_log_print_format(DexiLogLevelInfo, "DexiHalRtc", "Init OK");
}

uint64_t dexi_hal_rtc_get_timestamp_ms() {
    dexi_check(!dexi_kernel_is_irq_or_masked());
    return quantise(backup_domain_rtc_now_ms());
}

uint32_t dexi_hal_rtc_get_timestamp() { return static_cast<uint32_t>(dexi_hal_rtc_get_timestamp_ms() / 1000); }

void dexi_hal_rtc_set_timestamp_ms(uint64_t timestamp_ms) {
    dexi_check(!dexi_kernel_is_irq_or_masked());
    backup_domain_rtc_set_ms(timestamp_ms);
}

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t year, unsigned month, unsigned day) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day falls at the year's end.
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const unsigned year_of_era = static_cast<unsigned>(year - era * 400);
    // March is month 0 and February 11. The 153/5 term gives the days before a month: for April
    // (153 + 2) / 5 = 31.
    const unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // An era is 400 years or 146097 days. For 1970-01-01 the era is 4 and the day of era 135080,
    // so 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<int64_t>(day_of_era) - 719468;
}

}  // namespace

uint64_t dexi_hal_rtc_datetime_to_timestamp_ms(const DateTimeMs* datetime) {
    dexi_check(datetime);
    const DateTime& dt = datetime->date_time;
    const int64_t days = days_from_civil(dt.date.year, dt.date.month, dt.date.dayofmonth);
    const int64_t seconds = days * 86400 + dt.time.hour * 3600 + dt.time.minute * 60 + dt.time.second;
    return static_cast<uint64_t>(seconds) * 1000 + datetime->millis;
}

DateTimeMs dexi_hal_rtc_timestamp_ms_to_datetime(uint64_t timestamp_ms) {
    const int64_t days = static_cast<int64_t>(timestamp_ms / 86400000);
    const uint64_t in_day = timestamp_ms % 86400000;
    // Undoes the conversion above, again with years from March. For 1709164800000 the day is
    // 19782, z is 739250, the era 5 and the day of era 8765.
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned day_of_era = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days before dividing by 365: (8765 - 6) / 365 = 23, which leaves day 365
    // of that year.
    const unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const unsigned mp = (5 * day_of_year + 2) / 153;
    const unsigned day = day_of_year - (153 * mp + 2) / 5 + 1;
    // Day 365 gives mp 11, so the month is 2 and the day 365 - 337 + 1 = 29.
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    // January and February go back to the next calendar year: 23 + 2000 + 1 = 2024.
    const int64_t year = static_cast<int64_t>(year_of_era) + era * 400 + (month <= 2);
    DateTimeMs datetime{};
    datetime.date_time.date.year = static_cast<uint16_t>(year);
    datetime.date_time.date.month = static_cast<uint8_t>(month);
    datetime.date_time.date.dayofmonth = static_cast<uint8_t>(day);
    // 1970-01-01 was a Thursday (4).
    datetime.date_time.date.dayofweek = static_cast<uint8_t>((days + 3) % 7 + 1);
    datetime.date_time.time.hour = static_cast<uint8_t>(in_day / 3600000);
    datetime.date_time.time.minute = static_cast<uint8_t>(in_day / 60000 % 60);
    datetime.date_time.time.second = static_cast<uint8_t>(in_day / 1000 % 60);
    datetime.millis = static_cast<uint16_t>(in_day % 1000);
    return datetime;
}

DateTimeMs dexi_hal_rtc_get_datetime() { return dexi_hal_rtc_timestamp_ms_to_datetime(dexi_hal_rtc_get_timestamp_ms()); }

void dexi_hal_rtc_set_datetime(const DateTimeMs* datetime) {
    dexi_check(datetime);
    dexi_hal_rtc_set_timestamp_ms(dexi_hal_rtc_datetime_to_timestamp_ms(datetime));
}
