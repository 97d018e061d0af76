// The time-zone engine over the generated table: a binary search in a zone's transitions of 2000
// to 2099, and its closing rule computed for the year after that.
#include "time_zones/utz.h"

#include <algorithm>
#include <cstring>

#include "dexi/core/check.h"
#include "time_zones/datetime.h"
#include "time_zones/datetime_i.h"
#include "time_zones/utz_table.h"

namespace {

// Resolves zone names and UTC moments to offsets, using constant tables and no mutable state. A
// name is found by binary search and copied into a caller's zone record, whose rules pointer then
// leads a moment to its period: the initial one, the latest transition, or the closing rule. The
// period gives both the offset and the letter. Moments are handled as signed 64-bit seconds since
// 1970 and turned back into calendar fields after shifting.
constexpr int64_t kEpoch2000 = 946684800;
constexpr int64_t kHorizon = 4102444800;  // 2100-01-01 00:00:00 UTC: the closing rule takes over
constexpr int64_t kSecondsPerDay = 86400;

// Division truncates toward zero, so a moment before 1970 needs a borrow: -1 gives day 0 and -1
// seconds, corrected to day -1 and 86399.
DateTime datetime_of(int64_t seconds) {
    int64_t days = seconds / kSecondsPerDay;
    int64_t in_day = seconds % kSecondsPerDay;
    if (in_day < 0) {
        in_day += kSecondsPerDay;
        --days;
    }
    return datetime_of_day(days, static_cast<uint32_t>(in_day));
}

// The UTC moment at which a rule date takes effect in `year`, given the offset in force before it.
int64_t rule_moment(const UtzRuleDate& rule, int64_t year, int32_t offset_before_minutes) {
    const int64_t first = datetime_days_from_civil(year, rule.month, 1);
    // Day 0, 1970-01-01, was a Thursday, hence the 4; the second modulo keeps the result in 0 to 6
    // for negative day numbers.
    const int first_weekday = static_cast<int>(((first + 4) % 7 + 7) % 7);  // 0 = Sunday
    // Takes the first matching weekday, adds whole weeks, then steps back while past the month's
    // end. For the last Sunday of March 2100, which starts on a Monday, 1 + 6 + 28 gives 35,
    // reduced to 28.
    int day = 1 + ((rule.weekday - first_weekday) % 7 + 7) % 7 + (rule.week - 1) * 7;
    const int length = datetime_get_days_per_month(datetime_is_leap_year(static_cast<uint16_t>(year)), rule.month);
    while (day > length) day -= 7;
    return (first + day - 1) * kSecondsPerDay + rule.time - offset_before_minutes * 60;
}

const UtzPeriod& closing_period(const UtzRules& rules, int64_t moment) {
    const UtzPeriod& standard = kUtzPeriods[rules.standard_period];
    if (rules.start.month == 0) return standard;
    const UtzPeriod& daylight = kUtzPeriods[rules.daylight_period];
    const int64_t year = datetime_of(moment).date.year;
    // Each date is written in the local time in force before it, so the start is converted with
    // the standard offset and the end with the daylight one.
    const int64_t start = rule_moment(rules.start, year, standard.offset_minutes);
    const int64_t end = rule_moment(rules.end, year, daylight.offset_minutes);
    // When the start falls later in the year than the end, daylight time spans New Year and the
    // two conditions are joined by "or". The start moment is included, the end moment excluded.
    const bool in_daylight = start < end ? (moment >= start && moment < end) : (moment >= start || moment < end);
    return in_daylight ? daylight : standard;
}

const UtzPeriod& period_at(const UtzRules& rules, int64_t moment) {
    if (moment >= kHorizon) return closing_period(rules, moment);
    if (moment < kEpoch2000) return kUtzPeriods[rules.initial_period];
    // Both range checks must come first: the difference is then below 3155760000, which fits in 32
    // unsigned bits.
    const uint32_t since_2000 = static_cast<uint32_t>(moment - kEpoch2000);
    const uint32_t* first = kUtzTransitionTimes + rules.first_transition;
    const uint32_t* last = first + rules.transition_count;
    // Finds the first transition strictly later than the moment, so the one before it is in force
    // and a moment equal to a transition already gets the new period.
    const uint32_t* next = std::upper_bound(first, last, since_2000);
    if (next == first) return kUtzPeriods[rules.initial_period];
    // The period array runs parallel to the whole transition array, so the index counts from its
    // beginning, not from this zone's first transition.
    return kUtzPeriods[kUtzTransitionPeriods[next - 1 - kUtzTransitionTimes]];
}

void fill_zone(const UtzTableZone& entry, utz_zone_t* zone) {
    zone->name = entry.name;
    zone->standard_offset = utz_offset_from_minutes(entry.standard_offset_minutes);
    zone->rules = entry.rules;
    zone->abrev_formatter = entry.abbreviation_formatter;
}

// The table is sorted by name in byte order.
const UtzTableZone* first_not_before(const char* name) {
    return std::lower_bound(kUtzZones, kUtzZones + kUtzZoneCount, name,
                            [](const UtzTableZone& zone, const char* key) { return std::strcmp(zone.name, key) < 0; });
}

int index_of(const char* name) {
    // The search may return the end of the table, which has to be ruled out before the name is
    // read.
    const UtzTableZone* found = first_not_before(name);
    if (found == kUtzZones + kUtzZoneCount || std::strcmp(found->name, name) != 0) return -1;
    return static_cast<int>(found - kUtzZones);
}

}  // namespace

int32_t utz_offset_to_minutes(const utz_offset_t* offset) {
    dexi_check(offset);
    return offset->hours * 60 + offset->minutes;
}

utz_offset_t utz_offset_from_minutes(int32_t minutes) {
    int32_t hours = minutes / 60;
    int32_t rest = minutes % 60;
    // Keeps the minutes in 0 to 59 by borrowing an hour: -90 divides into -1 and -30, stored as
    // hours -2, minutes 30.
    if (rest < 0) {
        rest += 60;
        --hours;
    }
    return utz_offset_t{static_cast<uint8_t>(rest), static_cast<int8_t>(hours)};
}

bool utz_get_zone_by_name(const char* name, utz_zone_t* zone) {
    dexi_check(zone);
    if (name == nullptr || name[0] == '\0') return false;
    // The first name not before `name` is the name itself or, in byte order, the first that
    // starts with it.
    const UtzTableZone* found = first_not_before(name);
    // Comparing just the length of the request accepts both a full name and a prefix; case
    // matters. On failure the caller's record is left untouched.
    if (found == kUtzZones + kUtzZoneCount || std::strncmp(found->name, name, std::strlen(name)) != 0) return false;
    fill_zone(*found, zone);
    return true;
}

// Keeps no cursor: each step looks the name up again by its text, so any copy of a name can
// continue the walk.
const char* utz_next_zone_name(const char* name) {
    if (name == nullptr) return kUtzZones[0].name;
    const int index = index_of(name);
    if (index < 0 || static_cast<size_t>(index) + 1 >= kUtzZoneCount) return nullptr;
    return kUtzZones[index + 1].name;
}

size_t utz_zone_count() { return kUtzZoneCount; }

size_t utz_table_size() { return kUtzTableBytes; }

const char* utz_get_current_offset(const utz_zone_t* zone, const DateTime* datetime, utz_offset_t* offset) {
    dexi_check(zone && zone->rules && datetime && offset);
    const UtzPeriod& period = period_at(*zone->rules, datetime_seconds_of(datetime));
    *offset = utz_offset_from_minutes(period.offset_minutes);
    return kUtzLetters[period.letter];
}

void utz_format_abbreviation(const char* formatter, const char* letter, char* buffer, size_t size) {
    dexi_check(formatter && letter && buffer && size > 0);
    size_t length = 0;
    auto put = [&](char c) {
        // Holds back one byte for the terminator; excess characters are dropped, so "CEST" in a
        // buffer of 4 becomes "CES".
        if (length + 1 < size) buffer[length++] = c;
    };
    for (const char* at = formatter; *at != '\0'; ++at) {
        if (at[0] == '%' && at[1] == 's') {
            for (const char* l = letter; *l != '\0'; ++l) put(*l);
            // Skips the "s", while the loop's own step passes the "%". A "%" before any other
            // character is copied as it is.
            ++at;
        } else {
            put(*at);
        }
    }
    buffer[length] = '\0';
}

// The sum is computed in full before the result is stored, so the output may be the same object as
// the input.
void utz_udatetime_add(DateTime* out, const DateTime* datetime, const utz_offset_t* offset) {
    dexi_check(out && datetime && offset);
    *out = datetime_of(datetime_seconds_of(datetime) + int64_t{utz_offset_to_minutes(offset)} * 60);
}

void utz_udatetime_sub(DateTime* out, const DateTime* datetime, const utz_offset_t* offset) {
    dexi_check(out && datetime && offset);
    *out = datetime_of(datetime_seconds_of(datetime) - int64_t{utz_offset_to_minutes(offset)} * 60);
}
