// The clock view's time text in both forms, around midnight and noon.
#include <gtest/gtest.h>

#include "clock/clock_view.h"

namespace {

// Runs clock_view_format_time over a table of times and compares both the text and the returned
// marker, without building a view. The cases sit where the hour changes form: 0 and 12 both read
// 12 but differ in marker, 13 becomes 1, and 9 loses its leading zero only in the 12-hour form.
TEST(ClockViewText, TwentyFourAndTwelveHourForms) {
    struct Case {
        utz_time_t time;
        bool seconds;
        bool twelve_hour;
        const char* text;
        const char* marker;
    } cases[] = {
        {{9, 5, 7}, false, false, "09:05", nullptr}, {{9, 5, 7}, true, false, "09:05:07", nullptr},
        {{0, 0, 0}, false, false, "00:00", nullptr}, {{23, 59, 59}, true, false, "23:59:59", nullptr},
        {{9, 5, 7}, false, true, "9:05", "AM"},      {{0, 0, 0}, false, true, "12:00", "AM"},
        {{0, 59, 59}, true, true, "12:59:59", "AM"}, {{11, 59, 0}, false, true, "11:59", "AM"},
        {{12, 0, 0}, false, true, "12:00", "PM"},    {{13, 5, 0}, false, true, "1:05", "PM"},
        {{23, 59, 59}, true, true, "11:59:59", "PM"},
    };
    for (const Case& c : cases) {
        char text[16];
        const char* marker = clock_view_format_time(&c.time, c.seconds, c.twelve_hour, text, sizeof text);
        EXPECT_STREQ(text, c.text) << int(c.time.hour) << ":" << int(c.time.minute);
        // The 24-hour form must return the null pointer itself; an empty string would fail here.
        if (c.marker == nullptr) {
            EXPECT_EQ(marker, nullptr) << c.text;
        } else {
            EXPECT_STREQ(marker, c.marker) << c.text;
        }
    }
}

}  // namespace
