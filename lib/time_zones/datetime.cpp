// Date and time helpers. Day counts use the proleptic Gregorian calendar throughout, so the
// weekday and the timestamps are right for every year a four-digit text can name.
#include "time_zones/datetime.h"

#include <cstdio>
#include <cstdlib>

#include "dexi/core/check.h"
#include "time_zones/datetime_i.h"

namespace {

// Converts between calendar dates, signed day counts, Unix timestamps and ISO 8601 text.
// datetime_days_from_civil and datetime_of_day are inverses, and timestamps and weekdays are
// worked out through them, so a change in one needs the matching change in the other. Parsing
// reads the fields in order, validates the local date, then takes the offset away to reach UTC. It
// writes the caller's output last, so refused text leaves it as it was. Nothing is remembered
// between calls.
constexpr uint8_t kDaysPerMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
// Unix time gives every day this length, so leap seconds have no place in it.
constexpr uint64_t kSecondsPerDay = 86400;

// The characters of one fixed-width number: at most `digits` of them, fewer only where the text
// ends. False on anything that is not a digit.
bool read_number(const char*& text, int digits, unsigned* value) {
    unsigned result = 0;
    int read = 0;
    while (read < digits && *text != '\0') {
        // A refusal leaves `text` partway through the number, so callers give up instead of trying
        // another reading.
        if (*text < '0' || *text > '9') return false;
        result = result * 10 + static_cast<unsigned>(*text - '0');
        ++text;
        ++read;
    }
    *value = result;
    // False when the text had already ended, so a missing number is not taken for zero.
    return read > 0;
}

// Three numbers with an optional separator after the first, which the second must repeat.
bool read_triple(const char*& text, int first_digits, char separator, unsigned values[3]) {
    if (!read_number(text, first_digits, &values[0])) return false;
    // The choice made here binds the second gap: "2025-0102" fails for lack of a second "-", and
    // "202501-02" fails because "-" is read as a digit.
    const bool separated = *text == separator;
    if (separated) ++text;
    if (!read_number(text, 2, &values[1])) return false;
    if (separated) {
        if (*text != separator) return false;
        ++text;
    }
    return read_number(text, 2, &values[2]);
}

// Takes "Z", "+01", "+0100" or "+01:00", whichever style the date used. `minutes` is written only
// on success.
bool read_offset(const char*& text, int32_t* minutes) {
    if (*text == 'Z') {
        ++text;
        *minutes = 0;
        return true;
    }
    if (*text != '+' && *text != '-') return false;
    const bool negative = *text == '-';
    ++text;
    unsigned hours = 0;
    unsigned mins = 0;
    if (!read_number(text, 2, &hours)) return false;
    if (*text == ':') ++text;
    // Minutes may be left out: "-03" gives -180.
    if (*text != '\0' && !read_number(text, 2, &mins)) return false;
    // Keeps the offset below one day, at most 1439 minutes either way.
    if (hours > 23 || mins > 59) return false;
    const int32_t total = static_cast<int32_t>(hours * 60 + mins);
    *minutes = negative ? -total : total;
    return true;
}

}  // namespace

int64_t datetime_days_from_civil(int64_t year, unsigned month, unsigned day) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day falls at the very end.
    year -= month <= 2;
    // Rounds down for negative years too: year -1 gives era -1 and year_of_era 399, where plain
    // division would give era 0.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const unsigned year_of_era = static_cast<unsigned>(year - era * 400);
    // March becomes month 0 and February month 11. (153 * m + 2) / 5 is the number of days before
    // month m: 31 for April, 61 for May.
    const unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // 400 years have 146097 days, and 719468 is the count from 0000-03-01 to 1970-01-01. For
    // 1970-01-01: era 4, year_of_era 369, day_of_year 306, day_of_era 135080, and 584388 + 135080
    // - 719468 = 0.
    return era * 146097 + static_cast<int64_t>(day_of_era) - 719468;
}

DateTime datetime_of_day(int64_t days, uint32_t second_of_day) {
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned day_of_era = static_cast<unsigned>(z - era * 146097);
    // Removes the leap days so that 365 divides evenly. On the last day of an era, 146096 - 100 +
    // 4 - 1 = 145999 gives year 399; without the last term it would be 400.
    const unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    // Inverse of the month formula: day 30 gives 0 (March), day 31 gives 1 (April).
    const unsigned mp = (5 * day_of_year + 2) / 153;
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    DateTime datetime{};
    datetime.date.year = static_cast<uint16_t>(static_cast<int64_t>(year_of_era) + era * 400 + (month <= 2));
    datetime.date.month = static_cast<uint8_t>(month);
    datetime.date.dayofmonth = static_cast<uint8_t>(day_of_year - (153 * mp + 2) / 5 + 1);
    // 1970-01-01 was a Thursday (4).
    datetime.date.dayofweek = static_cast<uint8_t>(((days + 3) % 7 + 7) % 7 + 1);
    datetime.time.hour = static_cast<uint8_t>(second_of_day / 3600);
    datetime.time.minute = static_cast<uint8_t>(second_of_day / 60 % 60);
    datetime.time.second = static_cast<uint8_t>(second_of_day % 60);
    return datetime;
}

int64_t datetime_seconds_of(const DateTime* datetime) {
    const int64_t days =
        datetime_days_from_civil(datetime->date.year, datetime->date.month, datetime->date.dayofmonth);
    return days * static_cast<int64_t>(kSecondsPerDay) + datetime->time.hour * 3600 + datetime->time.minute * 60 +
           datetime->time.second;
}

bool datetime_is_leap_year(uint16_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

uint16_t datetime_get_days_per_year(uint16_t year) { return datetime_is_leap_year(year) ? 366 : 365; }

uint8_t datetime_get_days_per_month(bool leap, uint8_t month) {
    // The month indexes the table from zero, so it has to be checked first.
    dexi_check(month >= 1 && month <= 12);
    return kDaysPerMonth[month - 1] + (leap && month == 2 ? 1 : 0);
}

uint8_t datetime_get_weekday(uint16_t year, uint8_t month, uint8_t day) {
    return datetime_of_day(datetime_days_from_civil(year, month, day), 0).date.dayofweek;
}

bool datetime_validate_datetime(const DateTime* datetime) {
    dexi_check(datetime);
    const utz_date_t& date = datetime->date;
    const utz_time_t& time = datetime->time;
    // The month must pass before the next line, since datetime_get_days_per_month insists on 1 to
    // 12.
    if (date.month < 1 || date.month > 12 || date.dayofmonth < 1) return false;
    if (date.dayofmonth > datetime_get_days_per_month(datetime_is_leap_year(date.year), date.month)) return false;
    return time.hour < 24 && time.minute < 60 && time.second < 60;
}

bool datetime_is_rtc_year(const DateTime* datetime) {
    dexi_check(datetime);
    return datetime->date.year >= kDatetimeRtcFirstYear && datetime->date.year <= kDatetimeRtcLastYear;
}

uint64_t datetime_datetime_to_timestamp(const DateTime* datetime) {
    dexi_check(datetime);
    // For moments from 1970 on: an earlier one has a negative count, which turns into a huge
    // unsigned value here. datetime_seconds_of keeps the sign.
    return static_cast<uint64_t>(datetime_seconds_of(datetime));
}

DateTime datetime_timestamp_to_datetime(uint64_t timestamp) {
    return datetime_of_day(static_cast<int64_t>(timestamp / kSecondsPerDay),
                           static_cast<uint32_t>(timestamp % kSecondsPerDay));
}

uint64_t datetime_datetime_to_timestamp_ms(const DateTimeMs* datetime) {
    dexi_check(datetime);
    return datetime_datetime_to_timestamp(&datetime->date_time) * 1000 + datetime->millis;
}

DateTimeMs datetime_timestamp_to_datetime_ms(uint64_t timestamp_ms) {
    DateTimeMs datetime{};
    datetime.date_time = datetime_timestamp_to_datetime(timestamp_ms / 1000);
    datetime.millis = static_cast<uint16_t>(timestamp_ms % 1000);
    return datetime;
}

void datetime_format_offset(const utz_offset_t* offset, char* buffer) {
    dexi_check(offset && buffer);
    const int32_t minutes = utz_offset_to_minutes(offset);
    // The sign is printed separately from the size, so -30 minutes comes out as "-00:30" and does
    // not lose its minus.
    const int32_t magnitude = std::abs(minutes);
    std::snprintf(buffer, kDatetimeOffsetSize, "%c%02u:%02u", minutes < 0 ? '-' : '+',
                  static_cast<unsigned>(magnitude / 60 % 100), static_cast<unsigned>(magnitude % 60));
}

void datetime_format_timestamp(const LocalTime* local_time, char* buffer) {
    dexi_check(local_time && buffer);
    char offset[kDatetimeOffsetSize];
    datetime_format_offset(&local_time->offset, offset);
    const DateTime& dt = local_time->datetime;
    // The remainders hold every number to its width, so the text is 19 characters plus 6 of offset
    // and the end mark, within the buffer.
    std::snprintf(buffer, kDatetimeTimestampSize, "%04u-%02u-%02uT%02u:%02u:%02u%6s", dt.date.year % 10000u,
                  dt.date.month % 100u, dt.date.dayofmonth % 100u, dt.time.hour % 100u, dt.time.minute % 100u,
                  dt.time.second % 100u, offset);
}

bool datetime_parse_timestamp(const char* text, DateTime* datetime) {
    dexi_check(text && datetime);
    unsigned date[3];
    unsigned time[3];
    int32_t offset_minutes = 0;
    const char* at = text;
    if (!read_triple(at, 4, '-', date) || *at++ != 'T') return false;
    if (!read_triple(at, 2, ':', time) || !read_offset(at, &offset_minutes) || *at != '\0') return false;
    DateTime local{};
    local.date.year = static_cast<uint16_t>(date[0]);
    local.date.month = static_cast<uint8_t>(date[1]);
    local.date.dayofmonth = static_cast<uint8_t>(date[2]);
    local.time.hour = static_cast<uint8_t>(time[0]);
    local.time.minute = static_cast<uint8_t>(time[1]);
    local.time.second = static_cast<uint8_t>(time[2]);
    // Checked as local time, before the offset could turn an impossible date into a plausible one.
    if (!datetime_validate_datetime(&local)) return false;
    local.date.dayofweek = datetime_get_weekday(local.date.year, local.date.month, local.date.dayofmonth);
    const utz_offset_t offset = utz_offset_from_minutes(offset_minutes);
    DateTime utc{};
    // Local time is UTC plus the offset, so it is subtracted: 03:04:05 at -03:30 becomes 06:34:05
    // UTC.
    utz_udatetime_sub(&utc, &local, &offset);
    // An offset can carry year 0 or 9999 out of four digits.
    if ((local.date.year == 0 || local.date.year == 9999) && utc.date.year != local.date.year) return false;
    *datetime = utc;
    return true;
}
