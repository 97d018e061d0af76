// The layout of the generated zone table (zone_table.cpp in the build folder). Times are seconds
// since 2000-01-01 00:00:00 UTC; a period is an offset and a letter that hold from a transition on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "time_zones/utz.h"

struct UtzPeriod {
    int16_t offset_minutes;
    uint8_t letter;  // index into kUtzLetters
};

// Mm.w.d of a POSIX rule: the `weekday` (0 = Sunday) of week `week` (5 = the last) of `month`, at
// `time` seconds of local time then in force; month 0 for none.
struct UtzRuleDate {
    uint8_t month;
    uint8_t week;
    uint8_t weekday;
    int32_t time;
};

struct UtzRules {
    uint32_t first_transition;  // into kUtzTransitionTimes
    uint16_t transition_count;
    uint16_t initial_period;  // in force at 2000-01-01 00:00 UTC
    // The closing rule, from 2100 on: standard time, and daylight-saving time from `start` to `end`
    // when `start.month` is not 0.
    uint16_t standard_period;
    uint16_t daylight_period;
    UtzRuleDate start;
    UtzRuleDate end;
};

struct UtzTableZone {
    const char* name;
    const char* abbreviation_formatter;
    int16_t standard_offset_minutes;
    const UtzRules* rules;
};

extern const char* const kUtzLetters[];
extern const UtzPeriod kUtzPeriods[];
extern const uint32_t kUtzTransitionTimes[];
extern const uint16_t kUtzTransitionPeriods[];
extern const UtzRules kUtzRules[];
extern const UtzTableZone kUtzZones[];  // sorted by name, byte order
extern const size_t kUtzZoneCount;
extern const size_t kUtzTableBytes;
