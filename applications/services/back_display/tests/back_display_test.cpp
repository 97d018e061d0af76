// The back display service in virtual time against the SSD1320 model: frames reach the panel at
// its frame signal, the newest once; contrast and counted sleep.
#include <gtest/gtest.h>

#include <vector>

#include "back_display/back_display.h"
#include "firmware_test.h"
#include "front_display/tests/front_display_fixture.h"
#include "models/oled/ssd1320.h"

namespace {

// The model is reset before the service starts, so its counters and picture include the service's
// own setup and nothing from an earlier test.
BackDisplaySrv* start_back_display() {
    oled_reset();
    displays_start_service("BackDisplaySrv", 4096, back_display_srv);
    return static_cast<BackDisplaySrv*>(dexi_record_open(RECORD_BACK_DISPLAY));
}

// 8-bit gray frame: a horizontal ramp with a bright square at (10, 5).
std::vector<uint8_t> ramp_frame(uint8_t base) {
    std::vector<uint8_t> frame(back_display_get_width() * back_display_get_height());
    for (size_t y = 0; y < back_display_get_height(); ++y) {
        for (size_t x = 0; x < back_display_get_width(); ++x) {
            // With the bases used here, 0 and 60, the sum reaches at most 219 and does not wrap. A
            // base above 96 would.
            frame[y * back_display_get_width() + x] = static_cast<uint8_t>(base + x);
        }
    }
    // All rows of the ramp are alike, so only this square of four by four pixels reveals a picture
    // shifted up or down.
    for (size_t y = 5; y < 9; ++y) {
        for (size_t x = 10; x < 14; ++x) frame[y * back_display_get_width() + x] = 0xFF;
    }
    return frame;
}

void expect_shows(const std::vector<uint8_t>& frame) {
    const OledImage image = oled_image();
    ASSERT_TRUE(image.lit);
    int wrong = 0;
    for (int y = 0; y < kOledHeight; ++y) {
        for (int x = 0; x < kOledWidth; ++x) {
            // The panel keeps the upper four bits, so a drawn 60 must show as 3. The counter rises
            // only on a mismatch, and only the first five are reported, to keep a wholly wrong
            // picture from flooding the output.
            if (image.at(x, y) != frame[y * kOledWidth + x] >> 4 && wrong++ < 5) {
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") shows " << int(image.at(x, y)) << ", drawn "
                              << int(frame[y * kOledWidth + x]);
            }
        }
    }
}

TEST(BackDisplay, StartsLitAndBlankThenShowsTheNewestFrameOncePerFrameSignal) {
    firmware_test_run([] {
        BackDisplaySrv* display = start_back_display();
        EXPECT_EQ(back_display_get_width(), 160u);
        EXPECT_EQ(back_display_get_height(), 80u);
        const OledImage blank = oled_image();
        EXPECT_TRUE(blank.lit);
        EXPECT_EQ(blank.gray, OledImage{}.gray);
        EXPECT_EQ(oled_counters().unknown_commands, 0u);

        // Startup may already have written to the panel, so the checks below use differences from
        // these counts.
        const uint64_t writes = oled_counters().frame_writes;
        const uint64_t signals = oled_counters().frame_signals;
        // The bases differ by more than one 4-bit step: the left column shows 0 in the first frame
        // and 3 in the second, so showing the older one fails.
        const std::vector<uint8_t> first = ramp_frame(0), second = ramp_frame(60);
        back_display_draw(display, first.data());
        back_display_draw(display, second.data());
        // Three frame signals leave room for the frame to go out and for further signals that must
        // not send it again.
        ASSERT_TRUE(displays_wait_until([&] { return oled_counters().frame_signals >= signals + 3; }));
        EXPECT_EQ(oled_counters().frame_writes - writes, 1u);
        expect_shows(second);
    });
}

TEST(BackDisplay, FrameSignalFollowsThePanelsRate) {
    firmware_test_run([] {
        start_back_display();
        dexi_delay_ms(100);
        const uint64_t before = oled_counters().frame_signals;
        dexi_delay_ms(1000);
        const double rate = static_cast<double>(oled_counters().frame_signals - before);
        // A million microseconds divided by the period gives the signals per second. The tolerance
        // of 2 covers signals that fall at the edges of the measured second.
        EXPECT_NEAR(rate, 1e6 / oled_frame_period_us(), 2);
        EXPECT_GT(rate, 50);
    });
}

TEST(BackDisplay, ContrastAndCountedSleepReachThePanel) {
    firmware_test_run([] {
        BackDisplaySrv* display = start_back_display();
        // Gives the service time to send its own starting contrast, which replaces the one from
        // the panel's setup.
        dexi_delay_ms(20);
        EXPECT_EQ(oled_image().contrast, 25);
        back_display_set_contrast(display, {71});
        dexi_delay_ms(5);
        EXPECT_EQ(oled_image().contrast, 71);

        // Two holders are added, so the first wake below must leave the panel dark and only the
        // second may light it.
        back_display_sleep_mode(display, true);
        back_display_sleep_mode(display, true);
        dexi_delay_ms(5);
        EXPECT_FALSE(oled_image().lit);
        back_display_sleep_mode(display, false);
        dexi_delay_ms(5);
        EXPECT_FALSE(oled_image().lit) << "one holder still asks for sleep";
        back_display_sleep_mode(display, false);
        dexi_delay_ms(5);
        EXPECT_TRUE(oled_image().lit);

        // An unmatched wake is noted and does not leave a count that never reaches zero again.
        back_display_sleep_mode(display, false);
        // If the unmatched wake had wrapped the count, this sleep would bring it back to zero and
        // the panel would stay lit.
        back_display_sleep_mode(display, true);
        dexi_delay_ms(5);
        EXPECT_FALSE(oled_image().lit);
        back_display_sleep_mode(display, false);
        dexi_delay_ms(5);
        EXPECT_TRUE(oled_image().lit);
        EXPECT_NE(firmware_test_log().find("Wake request without a sleep holder"), std::string::npos);
    });
}

}  // namespace
