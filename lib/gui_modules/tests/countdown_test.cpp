// The countdown on the running GUI against the board's clock: the text forms, hours shown in full
// past 60, the callback once a second at zero, and stop keeping the last text.
#include <gtest/gtest.h>

#include <string>

#include "dexi_hal/rtc.h"
#include "gui_modules/countdown.h"
#include "gui_scenario.h"
#include "toolkit/label.h"

namespace {

// Runs a countdown inside the live GUI and compares its label with the board's clock. The first
// test restarts one countdown for a table of moments and reads the text straight after each start.
// The second lets time pass between short locked sections, so the GUI can tick the countdown while
// the lock is free, then stops it. The last checks that a bad direction halts the firmware.
class CountdownTest : public GuiScenario {};

// The countdown's first child object is its label. Returning a std::string makes EXPECT_EQ compare
// characters, not pointers, and keeps the text when the label changes later.
std::string text_of(Countdown* countdown) {
    return tk_label_get_text(tk_object_get_child(widget_get_object(countdown_get_base(countdown)), 0));
}

uint64_t now_s() { return dexi_hal_rtc_get_timestamp_ms() / 1000; }

TEST_F(CountdownTest, ShowsTheSpanInItsFormsWithHoursInFull) {
    run_gui([](const Device& device) {
        const struct {
            int64_t offset_s;  // the moment, from now
            CountdownDirection direction;
            CountdownShowHour hours;
            const char* text;
        } cases[] = {
            {3725, CountdownDirectionTimeLeft, CountdownShowHourAlways, "01:02:05"},
            {59, CountdownDirectionTimeLeft, CountdownShowHourWhenNonZero, "00:59"},
            {59, CountdownDirectionTimeLeft, CountdownShowHourAlways, "00:00:59"},
            {3600, CountdownDirectionTimeLeft, CountdownShowHourWhenNonZero, "01:00:00"},
            // The account settings' link code, as they show it: 1 h 5 min away, and 4 min away.
            {65 * 60, CountdownDirectionTimeLeft, CountdownShowHourWhenNonZero, "01:05:00"},
            {4 * 60, CountdownDirectionTimeLeft, CountdownShowHourWhenNonZero, "04:00"},
            {61 * 3600, CountdownDirectionTimeLeft, CountdownShowHourAlways, "61:00:00"},
            {300 * 3600 + 61, CountdownDirectionTimeLeft, CountdownShowHourWhenNonZero, "300:01:01"},
            {-90, CountdownDirectionTimeSince, CountdownShowHourAlways, "00:01:30"},
            {90, CountdownDirectionTimeSince, CountdownShowHourWhenNonZero, "00:00"},  // not yet: zero
        };
        dexi_hal_rtc_set_timestamp_ms(kDexiHalRtcDefaultTimestamp * 1000);
        device.locked([&] {
            Countdown* countdown = countdown_alloc(device.root(GuiDisplayIdBack));
            for(const auto& c : cases) {
                countdown_begin(countdown, uint64_t(int64_t(now_s()) + c.offset_s), c.direction, c.hours);
                EXPECT_EQ(text_of(countdown), c.text) << "offset " << c.offset_s;
            }
        });
    });
}

TEST_F(CountdownTest, FollowsTheClockAndCallsBackEverySecondAtZeroUntilStopped) {
    run_gui([](const Device& device) {
        int calls = 0;
        Countdown* countdown = nullptr;
        device.locked([&] {
            countdown = countdown_alloc(device.root(GuiDisplayIdFront));
            countdown_set_callback(countdown, [](void* context) { ++*static_cast<int*>(context); }, &calls);
            // now_s() drops the fraction of the current second, so zero may come less than two
            // full seconds from now.
            countdown_begin(countdown, now_s() + 2, CountdownDirectionTimeLeft, CountdownShowHourWhenNonZero);
            EXPECT_EQ(text_of(countdown), "00:02");
            EXPECT_EQ(calls, 0);
        });
        dexi_delay_ms(1000);
        device.locked([&] { EXPECT_EQ(text_of(countdown), "00:01"); });
        dexi_delay_ms(4000);  // zero reached after about one second: three or four more seconds
        device.locked([&] {
            EXPECT_EQ(text_of(countdown), "00:00");
            EXPECT_GE(calls, 3);
            EXPECT_LE(calls, 4);
            countdown_stop(countdown);
            // Cleared under the same lock as the stop, so a call made before the stop cannot count
            // against the three quiet seconds that follow.
            calls = 0;
        });
        dexi_delay_ms(3000);
        device.locked([&] {
            EXPECT_EQ(calls, 0);
            EXPECT_EQ(text_of(countdown), "00:00");
        });
        // The text reaches the front display in white (the theme's focused style).
        std::vector<uint8_t> frame = device.frame(GuiDisplayIdFront);
        bool white = false;
        for(int y = 0; y < 16; y++) {
            for(int x = 0; x < 40; x++) white |= front_pixel(frame, x, y) == 0xFFFFFFu;
        }
        EXPECT_TRUE(white);
    });
}

TEST_F(CountdownTest, AnUnknownDirectionIsAFailedCheck) {
    // The death test runs this in a child process, so the halt ends that process and not the test
    // run.
    EXPECT_EXIT(run_gui([](const Device& device) {
                    device.locked([&] {
                        countdown_begin(countdown_alloc(device.root(GuiDisplayIdFront)), 0, CountdownDirection(2),
                                        CountdownShowHourAlways);
                    });
                }),
                testing::ExitedWithCode(kExitStatusHalt), "");
}

}  // namespace
