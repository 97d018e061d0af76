// The "date" and "timezone" commands. The RTC holds two year digits after 2000, so a time whose
// UTC year lies outside 2000 to 2099 is refused like a text that is no timestamp, instead of
// being stored as another year.
#include "sntp/sntp_cli.h"

#include <cstdio>

#include "dexi/core/record.h"
#include "dexi_hal/rtc.h"
#include "sntp/sntp.h"

namespace {

void print_local_time(Sntp* sntp, const char* format) {
    const LocalTime local = sntp_get_local_time(sntp);
    char text[kDatetimeTimestampSize];
    datetime_format_timestamp(&local, text);
    printf(format, text);
}

// The whole argument, without the double quotes that may surround it ("New York" has a space).
// False when there is none at all (`""` is an empty argument).
bool read_whole_argument(DexiString* args, DexiString* out) {
    dexi_string_set(out, args);
    dexi_string_trim(out, " \r\n\t");
    const size_t size = dexi_string_size(out);
    if (size == 0) return false;
    if (size >= 2 && dexi_string_get_char(out, 0) == '"' && dexi_string_get_char(out, size - 1) == '"') {
        dexi_string_right(out, 1);
        dexi_string_left(out, size - 2);
    }
    return true;
}

}  // namespace

void sntp_cli_date(PipeSide*, DexiString* args, void*) {
    auto* sntp = static_cast<Sntp*>(dexi_record_open(RECORD_SNTP));
    DexiString* text = dexi_string_alloc();
    if (!read_whole_argument(args, text)) {
        print_local_time(sntp, "%s\r\n");
    } else {
        DateTimeMs utc{};
        if (!datetime_parse_timestamp(dexi_string_get_cstr(text), &utc.date_time) ||
            !datetime_is_rtc_year(&utc.date_time)) {
            printf("Invalid datetime format, use ISO 8601 timestamp\r\n");
        } else {
            dexi_hal_rtc_set_datetime(&utc);
            print_local_time(sntp, "New datetime is: %s\r\n");
        }
    }
    dexi_string_free(text);
    dexi_record_close(RECORD_SNTP);
}

void sntp_cli_timezone(PipeSide*, DexiString* args, void*) {
    auto* sntp = static_cast<Sntp*>(dexi_record_open(RECORD_SNTP));
    SntpSettings settings{};
    sntp_get_settings(sntp, &settings);
    DexiString* name = dexi_string_alloc();
    if (!read_whole_argument(args, name)) {
        printf("%s\r\n", settings.timezone.name);
    } else if (utz_get_zone_by_name(dexi_string_get_cstr(name), &settings.timezone)) {
        if (sntp_set_settings(sntp, &settings)) {
            printf("Timezone set OK, new timezone: %s\r\n", settings.timezone.name);
        } else {
            printf("Error saving timezone\r\n");
        }
    } else {
        printf("Invalid timezone. Possible values:\r\n");
        for (const char* zone = utz_next_zone_name(nullptr); zone != nullptr; zone = utz_next_zone_name(zone)) {
            printf("%s\r\n", zone);
        }
    }
    dexi_string_free(name);
    dexi_record_close(RECORD_SNTP);
}
