// The zone table against Python's zoneinfo on the same machine, the name lookup, the zone list,
// and the date and time helpers with their ISO 8601 reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "time_zones/datetime.h"
#include "time_zones/tzutil.h"
#include "time_zones/utz.h"

namespace {

// Compares the zone table with an outside reference and the lookup, list and calendar functions
// with fixed cases. The helpers at the top are shared: utc() builds moments, zone_named() and
// state_of() turn a zone name and a timestamp into an offset and abbreviation, and text_of()
// prints a moment for comparison and for failure messages. In the case tables a null expectation
// means that the input must be refused. The tests share no state and can run in any order.
DateTime utc(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute, uint8_t second) {
    DateTime dt{};
    // The weekday comes from the code under test, so the literal weekdays in the calendar test are
    // the independent check on it.
    dt.date = {year, month, day, datetime_get_weekday(year, month, day)};
    dt.time = {hour, minute, second};
    return dt;
}

uint64_t timestamp_of(const DateTime& dt) { return datetime_datetime_to_timestamp(&dt); }

struct ZoneState {
    int32_t minutes;
    std::string abbreviation;
};

// The lookup takes a UTC date, not a timestamp, hence the conversion first. It returns the letter
// that fills the zone's pattern: "S" in "CE%sT" gives "CEST".
ZoneState state_of(const utz_zone_t& zone, uint64_t timestamp) {
    const DateTime dt = datetime_timestamp_to_datetime(timestamp);
    utz_offset_t offset{};
    const char* letter = utz_get_current_offset(&zone, &dt, &offset);
    char abbreviation[kUtzAbbreviationSize];
    utz_format_abbreviation(zone.abrev_formatter, letter, abbreviation, sizeof abbreviation);
    return {utz_offset_to_minutes(&offset), abbreviation};
}

utz_zone_t zone_named(const char* name) {
    utz_zone_t zone{};
    // EXPECT and not ASSERT, because gtest allows ASSERT only in functions that return nothing.
    // After an unknown name the test is marked as failed but runs on.
    EXPECT_TRUE(utz_get_zone_by_name(name, &zone)) << name;
    return zone;
}

std::string text_of(const DateTime& dt) {
    char buffer[kDatetimeTimestampSize];
    // The zero offset makes the text end in "+00:00", which is what the expected strings carry.
    const LocalTime local{dt, {0, 0}};
    datetime_format_timestamp(&local, buffer);
    return buffer;
}

// Every change of every zone from 2000 to 2102, one second before and at it, and the middle of
// every stretch between changes (which catches a change the table has and tzdata has not).
TEST(ZoneTable, EveryZoneMatchesPythonZoneinfoAtEveryChange) {
    const std::string command = std::string(ORVEX_PYTHON) + " " + ORVEX_ZONE_REFERENCE_SCRIPT + " " + ORVEX_ZONE_LIST;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char chunk[65536];
    // Reads until the script closes its end, so that all its output is in before pclose waits for
    // it.
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) output.append(chunk, n);
    // A script that fails halfway must not pass as a short but correct reference.
    ASSERT_EQ(pclose(pipe), 0) << "the zoneinfo reference failed";
    std::istringstream lines(output);
    std::string line;
    size_t changes = 0;
    size_t mismatches = 0;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        // Split at tabs only, so names with spaces such as "New York" stay whole.
        for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
        const utz_zone_t zone = zone_named(fields.at(1).c_str());
        const uint64_t at = std::stoull(fields.at(2));
        std::vector<std::pair<uint64_t, ZoneState>> expected;
        // A "T" line is a change: its time, then minutes and abbreviation before it, then the same
        // two after it. The other lines give one moment and its single state.
        if (fields[0] == "T") {
            ++changes;
            // The last second of the old state and the first of the new one, so a change that is a
            // single second early or late is caught.
            expected.push_back({at - 1, {std::stoi(fields.at(3)), fields.at(4)}});
            expected.push_back({at, {std::stoi(fields.at(5)), fields.at(6)}});
        } else {
            expected.push_back({at, {std::stoi(fields.at(3)), fields.at(4)}});
        }
        for (const auto& [moment, want] : expected) {
            const ZoneState got = state_of(zone, moment);
            if (got.minutes == want.minutes && got.abbreviation == want.abbreviation) continue;
            // Only the first 20 are described, to keep the output readable; the count goes on and
            // is checked at the end.
            if (++mismatches <= 20) {
                ADD_FAILURE() << zone.name << " at " << text_of(datetime_timestamp_to_datetime(moment)) << ": table "
                              << got.minutes << " min " << got.abbreviation << ", zoneinfo " << want.minutes << " min "
                              << want.abbreviation;
            }
        }
    }
    EXPECT_EQ(mismatches, 0u);
    EXPECT_GT(changes, 5000u);  // the scan really ran over the zones with daylight saving
}

// The moments are UTC. Berlin's clocks go forward at 01:00 UTC, so 00:59:59 is the last second of
// +01:00.
TEST(ZoneTable, BerlinSpringForward2025) {
    const utz_zone_t berlin = zone_named("Berlin");
    struct Case {
        DateTime at;
        const char* offset;
        const char* abbreviation;
    } cases[] = {
        {utc(2025, 3, 30, 0, 59, 0), "+01:00", "CET"},
        {utc(2025, 3, 30, 0, 59, 59), "+01:00", "CET"},
        {utc(2025, 3, 30, 1, 0, 0), "+02:00", "CEST"},
    };
    for (const Case& c : cases) {
        utz_offset_t offset{};
        const char* letter = utz_get_current_offset(&berlin, &c.at, &offset);
        char text[kDatetimeOffsetSize];
        datetime_format_offset(&offset, text);
        char abbreviation[kUtzAbbreviationSize];
        utz_format_abbreviation(berlin.abrev_formatter, letter, abbreviation, sizeof abbreviation);
        EXPECT_STREQ(text, c.offset) << text_of(c.at);
        EXPECT_STREQ(abbreviation, c.abbreviation) << text_of(c.at);
    }
    // The zone holds the pattern with its gap, not a finished abbreviation; the letter found for
    // the moment completes it.
    EXPECT_STREQ(berlin.abrev_formatter, "CE%sT");
}

// January is summer in Sydney, so it expects 660 minutes (+11:00) there and 600 in July, while
// July is the summer half in New York. Mixed-up seasons would fail here.
TEST(ZoneTable, ClosingRuleAfter2099KeepsTheSeasons) {
    const utz_zone_t sydney = zone_named("Sydney");
    const utz_zone_t new_york = zone_named("New York");
    EXPECT_EQ(state_of(sydney, timestamp_of(utc(2100, 1, 15, 0, 0, 0))).minutes, 660);
    EXPECT_EQ(state_of(sydney, timestamp_of(utc(2100, 7, 15, 0, 0, 0))).minutes, 600);
    EXPECT_EQ(state_of(new_york, timestamp_of(utc(2150, 7, 4, 12, 0, 0))).abbreviation,
              "EDT");
}

// Case matters, and a name may be cut short but not extended: "Berl" finds Berlin, "berlin" and
// "Berlin2" find nothing. Empty text is refused although it begins every name.
TEST(ZoneNames, LookupByFullNameOrPrefix) {
    struct Case {
        const char* asked;
        const char* found;  // null: no zone
    } cases[] = {
        {"Berlin", "Berlin"},
        {"Berl", "Berlin"},
        {"San", "San Francisco"},
        {"Washington, D.C.", "Washington, D.C."},
        {"Universal", "Universal"},
        {"", nullptr},
        {"Atlantis", nullptr},
        {"berlin", nullptr},
        {"Berlin2", nullptr},
    };
    for (const Case& c : cases) {
        utz_zone_t zone{};
        const bool found = utz_get_zone_by_name(c.asked, &zone);
        EXPECT_EQ(found, c.found != nullptr) << '"' << c.asked << '"';
        // Needs both conditions, since c.found is null for names that must not be found.
        if (found && c.found) EXPECT_STREQ(zone.name, c.found) << '"' << c.asked << '"';
    }
    utz_zone_t zone{};
    EXPECT_FALSE(utz_get_zone_by_name(nullptr, &zone));
}

TEST(ZoneNames, WalkGivesTheTableInByteOrder) {
    std::vector<std::string> names;
    // Null asks for the first name, each name then asks for the one after it, and null comes back
    // at the end.
    for (const char* name = utz_next_zone_name(nullptr); name; name = utz_next_zone_name(name)) names.push_back(name);
    ASSERT_EQ(names.size(), 113u);
    EXPECT_EQ(names.front(), "Adelaide");
    EXPECT_EQ(names.back(), "Zhengzhou");
    // Strictly less, so a name that appears twice fails as well as one out of order.
    for (size_t i = 1; i < names.size(); ++i) EXPECT_LT(names[i - 1], names[i]);
    // A name that is not in the table ends the walk; it does not start again from the top.
    EXPECT_EQ(utz_next_zone_name("Atlantis"), nullptr);
    const utz_zone_t universal = zone_named("Universal");
    EXPECT_EQ(utz_offset_to_minutes(&universal.standard_offset), 0);
    // 1767225600 is 2026-01-01 00:00:00 UTC.
    EXPECT_EQ(state_of(universal, 1767225600).abbreviation, "UTC");
}

TEST(ZoneList, SortedByOffsetThenName) {
    // A July moment, so the offsets in the list must include daylight saving: Berlin is expected
    // at 120 minutes, not 60.
    const DateTime at = utc(2025, 7, 1, 12, 0, 0);
    TzutilTzInfoList list = tzutil_compile_zone_list(&at);
    // Stops the test here on a wrong count, because the checks below index into the entries.
    ASSERT_EQ(list.count, 113u);
    for (size_t i = 1; i < list.count; ++i) {
        const int32_t before = utz_offset_to_minutes(&list.entries[i - 1].offset);
        const int32_t here = utz_offset_to_minutes(&list.entries[i].offset);
        // Equal offsets fall back to the byte order of the names, and two equal names would fail.
        ASSERT_TRUE(before < here || (before == here && std::strcmp(list.entries[i - 1].name, list.entries[i].name) < 0))
            << list.entries[i - 1].name << " before " << list.entries[i].name;
    }
    EXPECT_STREQ(list.entries[0].name, "Midway");  // -11:00
    // Without this flag the two checks in the loop would be skipped unnoticed if Berlin were not
    // in the list.
    bool berlin_seen = false;
    for (size_t i = 0; i < list.count; ++i) {
        if (std::strcmp(list.entries[i].name, "Berlin") != 0) continue;
        berlin_seen = true;
        EXPECT_EQ(utz_offset_to_minutes(&list.entries[i].offset), 120);
        EXPECT_STREQ(list.entries[i].abbr_param, "S");
    }
    EXPECT_TRUE(berlin_seen);
    tzutil_info_list_free(&list);
    // Freeing must also clear the caller's pointer, so that the list no longer refers to released
    // entries.
    EXPECT_EQ(list.entries, nullptr);
}

// --- date and time helpers ---------------------------------------------------------------------

TEST(Iso8601, AcceptsAndRefuses) {
    // Date and time choose their separators independently: "2025-01-02T030405Z" is accepted,
    // though mixing within the date or within the time is not.
    struct Case {
        const char* text;
        const char* utc;  // null: refused
    } cases[] = {
        {"2025-01-02T03:04:05+01:00", "2025-01-02T02:04:05+00:00"},
        {"20250102T030405Z", "2025-01-02T03:04:05+00:00"},
        {"2025-01-02T03:04:05-0330", "2025-01-02T06:34:05+00:00"},
        {"2025-01-02T03:04:05-03", "2025-01-02T06:04:05+00:00"},
        {"2025-01-02T030405Z", "2025-01-02T03:04:05+00:00"},
        {"2025-01-01T00:30:00+01:00", "2024-12-31T23:30:00+00:00"},  // back over a new year
        {"2024-02-29T12:00:00Z", "2024-02-29T12:00:00+00:00"},
        {"2099-12-31T23:00:00-02:00", "2100-01-01T01:00:00+00:00"},  // a date, if not an RTC one
        {"1999-12-31T23:59:59Z", "1999-12-31T23:59:59+00:00"},
        {"2025-0102T03:04:05Z", nullptr},  // a separator before the day but not before the month
        {"202501-02T03:04:05Z", nullptr},
        {"2025-01-02 03:04:05Z", nullptr},  // no "T"
        {"2025-01-02", nullptr},
        {"2025-01-02T03:04:05", nullptr},  // no offset
        {"2025-01-02T03:0405Z", nullptr},
        {"2025-01-02T03:04:05Z ", nullptr},  // something after the offset
        {"2025-01-02T03:04:05+01:00x", nullptr},
        {"2025-02-29T00:00:00Z", nullptr},  // not a leap year
        {"2025-13-01T00:00:00Z", nullptr},
        {"2025-00-01T00:00:00Z", nullptr},
        {"2025-01-32T00:00:00Z", nullptr},
        {"2025-01-02T24:00:00Z", nullptr},
        {"2025-01-02T23:60:00Z", nullptr},
        {"2025-01-02T23:59:60Z", nullptr},
        {"2025-01-02T03:04:05+24:00", nullptr},
        {"2025-01-02T03:04:05+01:60", nullptr},
        {"2025-01-02T03:04:05*01:00", nullptr},
        {"0000-01-01T00:00:00+01:00", nullptr},  // before year 0
        {"9999-12-31T23:00:00-01:00", nullptr},  // past year 9999
        {"", nullptr},
        {"T", nullptr},
    };
    for (const Case& c : cases) {
        // A valid date that none of the cases yields, so any write by a refused parse shows up in
        // the byte comparison below.
        DateTime parsed = utc(1980, 5, 5, 5, 5, 5);
        const DateTime before = parsed;
        const bool ok = datetime_parse_timestamp(c.text, &parsed);
        EXPECT_EQ(ok, c.utc != nullptr) << '"' << c.text << '"';
        if (c.utc && ok) {
            EXPECT_EQ(text_of(parsed), c.utc) << c.text;
            // The weekday has to belong to the UTC date: 2025-01-01T00:30:00+01:00 falls on the
            // day before, in 2024.
            EXPECT_EQ(parsed.date.dayofweek,
                      datetime_get_weekday(parsed.date.year, parsed.date.month, parsed.date.dayofmonth));
        }
        if (!ok) EXPECT_EQ(std::memcmp(&parsed, &before, sizeof parsed), 0) << c.text << " changed the output";
    }
}

TEST(Iso8601, FormatsOffsetsAndTimestamps) {
    // The offset lists minutes first, then hours, and only the hours carry a sign: {30, -4} is -4
    // * 60 + 30 = -210 minutes, printed as "-03:30".
    struct Case {
        utz_offset_t offset;
        const char* text;
    } cases[] = {
        {{30, -4}, "-03:30"}, {{0, 2}, "+02:00"}, {{0, 0}, "+00:00"}, {{45, 5}, "+05:45"}, {{0, -11}, "-11:00"},
    };
    for (const Case& c : cases) {
        char text[kDatetimeOffsetSize];
        datetime_format_offset(&c.offset, text);
        EXPECT_STREQ(text, c.text);
        // Going through minutes and back must give the same split, so -210 has to return as -4
        // hours and 30 minutes, not -3 and -30.
        const utz_offset_t again = utz_offset_from_minutes(utz_offset_to_minutes(&c.offset));
        EXPECT_EQ(again.hours, c.offset.hours);
        EXPECT_EQ(again.minutes, c.offset.minutes);
    }
    // The time is printed as it stands, 03:15; the offset is only appended and does not shift it.
    const LocalTime local{utc(2025, 3, 30, 3, 15, 0), {0, 2}};
    char text[kDatetimeTimestampSize];
    datetime_format_timestamp(&local, text);
    EXPECT_STREQ(text, "2025-03-30T03:15:00+02:00");
}

// The cases run from timestamp 0 over the last second of 2099 to the year 2400, whose timestamp no
// longer fits in 32 bits.
TEST(Calendar, TimestampsWeekdaysAndRollOver) {
    struct Case {
        DateTime at;
        uint64_t timestamp;
        uint8_t weekday;
    } cases[] = {
        {utc(1970, 1, 1, 0, 0, 0), 0, 4},          {utc(2000, 1, 1, 0, 0, 0), 946684800, 6},
        {utc(2000, 2, 29, 12, 0, 0), 951825600, 2}, {utc(2026, 1, 1, 0, 0, 0), 1767225600, 4},
        {utc(2099, 12, 31, 23, 59, 59), 4102444799, 4}, {utc(2400, 3, 1, 0, 0, 0), 13574649600, 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(datetime_datetime_to_timestamp(&c.at), c.timestamp) << text_of(c.at);
        const DateTime back = datetime_timestamp_to_datetime(c.timestamp);
        EXPECT_EQ(text_of(back), text_of(c.at));
        // The text has no weekday in it, so the comparison above would not notice a wrong one.
        EXPECT_EQ(back.date.dayofweek, c.weekday) << text_of(c.at);
    }
    // Splits into 1767225600 seconds and 123 milliseconds, and the next check joins them again.
    const DateTimeMs with_ms = datetime_timestamp_to_datetime_ms(1767225600123);
    EXPECT_EQ(with_ms.millis, 123);
    EXPECT_EQ(datetime_datetime_to_timestamp_ms(&with_ms), 1767225600123u);

    // 2000 is divisible by 400 and so a leap year; 2100 is divisible by 100 but not by 400.
    EXPECT_TRUE(datetime_is_leap_year(2000));
    EXPECT_FALSE(datetime_is_leap_year(2100));
    EXPECT_EQ(datetime_get_days_per_year(2024), 366);
    EXPECT_EQ(datetime_get_days_per_month(true, 2), 29);

    // Shifting across the end of a leap February and of a year, both ways.
    DateTime shifted{};
    const utz_offset_t plus_ten = utz_offset_from_minutes(600);
    const DateTime late = utc(2024, 2, 28, 20, 0, 0);
    // 20:00 plus ten hours is 06:00 on the next day, which is the 29th only because 2024 is a leap
    // year. The weekday must move along, from 3 to 4.
    utz_udatetime_add(&shifted, &late, &plus_ten);
    EXPECT_EQ(text_of(shifted), "2024-02-29T06:00:00+00:00");
    EXPECT_EQ(shifted.date.dayofweek, 4);
    const DateTime new_year = utc(2025, 1, 1, 1, 0, 0);
    const utz_offset_t plus_three_thirty = utz_offset_from_minutes(210);
    // 01:00 minus 3:30 goes back over midnight, so day, month, year and weekday all have to
    // change.
    utz_udatetime_sub(&shifted, &new_year, &plus_three_thirty);
    EXPECT_EQ(text_of(shifted), "2024-12-31T21:30:00+00:00");
    EXPECT_EQ(shifted.date.dayofweek, 2);
}

}  // namespace
