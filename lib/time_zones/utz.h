// The time-zone engine: the offset and abbreviation of each of the device's zones at a UTC moment,
// from a table generated at build time out of the machine's tzdata (generate_zone_table.py). The
// table holds every change from 2000 to 2099 and each zone's closing rule for the years after.
//
// Pure functions over constant tables: safe from any thread, no cache, no lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dexi_hal/rtc.h"

// hours × 60 + minutes: minus three and a half hours is hours -4, minutes 30.
typedef struct {
    uint8_t minutes;  // 0-59
    int8_t hours;
} utz_offset_t;

typedef struct UtzRules UtzRules;

typedef struct {
    const char* name;              // the table's full name ("Berlin")
    utz_offset_t standard_offset;  // of the closing rule
    const UtzRules* rules;
    const char* abrev_formatter;  // "%s" stands for the letter in effect ("CE%sT")
} utz_zone_t;

constexpr size_t kUtzAbbreviationSize = 16;  // the longest abbreviation and its terminator

// The tzdata release the table was generated from ("2025b").
extern const char kUtzTzdataVersion[];

#ifdef __cplusplus
extern "C" {
#endif

// The zone of that name, or else the first zone (in table order) whose name starts with it; an
// empty or null name is no zone.
bool utz_get_zone_by_name(const char* name, utz_zone_t* zone);
// The name after `name` in table order, the first for null, null after the last or for a name not
// in the table.
const char* utz_next_zone_name(const char* name);
size_t utz_zone_count();
// `datetime` is UTC; `offset` receives the offset in effect then. Returns the letter that goes
// into the zone's pattern ("" or "S" for "CE%sT"), never null.
const char* utz_get_current_offset(const utz_zone_t* zone, const DateTime* datetime, utz_offset_t* offset);
// The pattern with the letter in place ("CEST"); always terminated.
void utz_format_abbreviation(const char* formatter, const char* letter, char* buffer, size_t size);
// Shift by an offset with day, month and year roll-over; the weekday follows.
void utz_udatetime_add(DateTime* out, const DateTime* datetime, const utz_offset_t* offset);
void utz_udatetime_sub(DateTime* out, const DateTime* datetime, const utz_offset_t* offset);
int32_t utz_offset_to_minutes(const utz_offset_t* offset);
utz_offset_t utz_offset_from_minutes(int32_t minutes);
// The generated table's size in bytes (its arrays and texts).
size_t utz_table_size();

#ifdef __cplusplus
}
#endif
