// Feeds arbitrary text to the ISO 8601 parser. Whatever it accepts must be a valid UTC date and
// time that prints and parses back to itself.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "time_zones/datetime.h"

extern "C" [[noreturn]] void __dexi_crash_implementation(const char*) { abort(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    DateTime parsed{};
    if (!datetime_parse_timestamp(text.c_str(), &parsed)) return 0;
    if (!datetime_validate_datetime(&parsed)) abort();
    if (parsed.date.dayofweek != datetime_get_weekday(parsed.date.year, parsed.date.month, parsed.date.dayofmonth)) {
        abort();
    }
    LocalTime utc{parsed, {0, 0}};
    char printed[kDatetimeTimestampSize];
    datetime_format_timestamp(&utc, printed);
    DateTime again{};
    if (!datetime_parse_timestamp(printed, &again) || std::memcmp(&again, &parsed, sizeof parsed) != 0) abort();
    return 0;
}
