// The front display service in virtual time against the LED matrix model: what reaches the LEDs,
// how transfers are paced, blanking fades, the power line and a chain that stops completing.
#include <gtest/gtest.h>

#include "firmware_test.h"
#include "front_display/tests/front_display_fixture.h"

namespace {

TEST(FrontDisplay, StartsDarkThenShowsADrawnFrameExactly) {
    firmware_test_run([] {
        FrontDisplaySrv* display = start_front_display();
        const LedMatrixCounters started = led_matrix_counters();
        EXPECT_EQ(started.vsyncs, 10u);
        EXPECT_EQ(started.transfers, 5u + 11u);  // five register writes, eleven black frames
        EXPECT_EQ(started.refused, 0u);
        EXPECT_EQ(led_matrix_image().pwm, LedMatrixImage{}.pwm);

        FrontFrame frame;
        frame.paint(0, 0, 255, 255, 255).paint(71, 15, 0, 0, 200).paint(30, 7, 10, 128, 0);
        front_display_draw(display, frame.bytes.data());
        dexi_delay_ms(10);
        const LedMatrixImage shown = led_matrix_image();
        EXPECT_EQ(shown.pwm, expected_image(frame, 100).pwm);
        EXPECT_EQ(shown.at(0, 0)[0], 65535);
        EXPECT_EQ(led_matrix_counters().refused, 0u);
        const auto registers = led_matrix_chip_registers();
        EXPECT_EQ(registers[0][1], 0x5FFF);  // the channel-0 chip of each group gets data[2]
        EXPECT_EQ(registers[2][1], 0x7FFF);
    });
}

TEST(FrontDisplay, FramesDrawnDuringATransferAreSkippedExceptTheNewest) {
    firmware_test_run([] {
        FrontDisplaySrv* display = start_front_display();
        const uint64_t before = led_matrix_counters().transfers;
        FrontFrame first, second, third;
        first.fill(0, 0, 50);
        second.fill(0, 50, 0);
        third.fill(50, 0, 0);
        front_display_draw(display, first.bytes.data());   // starts a transfer at once
        front_display_draw(display, second.bytes.data());  // waits for it, then loses to the third
        front_display_draw(display, third.bytes.data());
        dexi_delay_ms(20);
        EXPECT_EQ(led_matrix_counters().transfers - before, 2u);
        EXPECT_EQ(led_matrix_image().pwm, expected_image(third, 100).pwm);
    });
}

TEST(FrontDisplay, BrightnessAppliesToTheStoredFrame) {
    firmware_test_run([] {
        FrontDisplaySrv* display = start_front_display();
        FrontFrame frame;
        frame.fill(255, 128, 1);
        front_display_draw(display, frame.bytes.data());
        front_display_set_brightness(display, {43});
        dexi_delay_ms(20);
        EXPECT_EQ(led_matrix_image().pwm, expected_image(frame, 43).pwm);
    });
}

// pwm of a full-scale channel at `percent`.
uint16_t full_scale(unsigned percent) { return static_cast<uint16_t>(percent * 65535 / 100); }

TEST(FrontDisplay, BlankingFadesOutInThirteenTicksAndBackToTheSetBrightness) {
    firmware_test_run([] {
        FrontDisplaySrv* display = start_front_display();
        FrontFrame white;
        white.fill(255, 255, 255);
        front_display_draw(display, white.bytes.data());
        dexi_delay_ms(20);
        FrontPixelRecorder recorder;
        const uint32_t blanked_at = dexi_get_tick();
        front_display_set_blanked(display, true);
        dexi_delay_ms(400);
        std::vector<uint16_t> levels;
        for (const auto& change : recorder.changes()) levels.push_back(change.pwm);
        std::vector<uint16_t> expected;
        for (int percent = 92; percent >= 4; percent -= 8) expected.push_back(full_scale(percent));
        expected.push_back(0);
        EXPECT_EQ(levels, expected);
        ASSERT_FALSE(recorder.changes().empty());
        const uint32_t took = recorder.changes().back().at_ms - blanked_at;
        EXPECT_NEAR(took, 13 * 16, 8);

        // Frames drawn while blanked are dropped; the panel stays dark.
        FrontFrame red;
        red.fill(0, 0, 255);
        front_display_draw(display, red.bytes.data());
        dexi_delay_ms(50);
        EXPECT_EQ(led_matrix_image().at(5, 5)[2], 0);

        // Fading in at 50 % (steps of 4) ends at 50 %, not one step past it.
        front_display_set_brightness(display, {50});
        recorder.clear();
        front_display_set_blanked(display, false);
        dexi_delay_ms(400);
        ASSERT_FALSE(recorder.changes().empty());
        EXPECT_EQ(recorder.changes().back().pwm, full_scale(50));
        EXPECT_EQ(led_matrix_image().pwm, expected_image(white, 50).pwm);
    });
}

TEST(FrontDisplay, PowerLineFallingMidTransferRestartsWithBlackFrames) {
    firmware_test_run([] {
        FrontDisplaySrv* display = start_front_display();
        FrontFrame frame;
        frame.fill(0, 200, 0);
        front_display_draw(display, frame.bytes.data());
        led_matrix_power_line_hold_low(true);  // during the transfer just started
        dexi_delay_ms(20);
        EXPECT_FALSE(led_matrix_counters().operating);
        EXPECT_EQ(led_matrix_image().pwm, LedMatrixImage{}.pwm);

        led_matrix_power_line_hold_low(false);
        ASSERT_TRUE(displays_wait_until([] { return led_matrix_counters().scan_output_on; }));
        // A fresh start: the chips were configured again and got their ten vsyncs.
        EXPECT_EQ(led_matrix_counters().vsyncs, 10u);
        dexi_delay_ms(20);
        EXPECT_EQ(led_matrix_image().pwm, expected_image(frame, 100).pwm);
        front_display_draw(display, FrontFrame{}.bytes.data());
        dexi_delay_ms(20);
        EXPECT_EQ(led_matrix_image().pwm, LedMatrixImage{}.pwm);
    });
}

TEST(FrontDisplay, AChainThatNeverCompletesIsRetriedNotWaitedForEver) {
    firmware_test_run([] {
        led_matrix_reset();
        led_matrix_set_chain_stalled(true);
        start_power();
        displays_start_service("FrontDisplaySrv", 4096, front_display_srv);
        auto* display = static_cast<FrontDisplaySrv*>(dexi_record_open(RECORD_FRONT_DISPLAY));
        // The service still takes frames meanwhile.
        FrontFrame frame;
        frame.fill(9, 9, 9);
        front_display_draw(display, frame.bytes.data());
        EXPECT_NE(firmware_test_log().find("LED chain completed 0 of 10 start frames"), std::string::npos);
        led_matrix_set_chain_stalled(false);
        ASSERT_TRUE(displays_wait_until([] { return led_matrix_counters().scan_output_on; }, 3000));
        dexi_delay_ms(20);
        EXPECT_EQ(led_matrix_image().pwm, expected_image(frame, 100).pwm);
    });
}

TEST(FrontDisplay, APanelWithoutAReadyBatteryStartsOnceTheBatteryIsReady) {
    firmware_test_run([] {
        led_matrix_reset();
        PowerBoardConfig power{};
        power.battery.present = false;
        start_power(power);
        displays_start_service("FrontDisplaySrv", 4096, front_display_srv);
        auto* display = static_cast<FrontDisplaySrv*>(dexi_record_open(RECORD_FRONT_DISPLAY));
        FrontFrame frame;
        frame.fill(0, 0, 120);
        front_display_draw(display, frame.bytes.data());  // kept until the panel runs
        dexi_delay_ms(3000);
        EXPECT_EQ(led_matrix_counters().transfers, 0u);
        EXPECT_FALSE(led_matrix_counters().scan_output_on);

        with_models([] { power_board_battery().set_present(true); });
        ASSERT_TRUE(displays_wait_until([] { return led_matrix_counters().scan_output_on; }, 3000));
        dexi_delay_ms(20);
        EXPECT_EQ(led_matrix_image().pwm, expected_image(frame, 100).pwm);
        const std::string log = firmware_test_log();
        EXPECT_EQ(count_in(log, "Battery not ready: the panel starts once it is"), 1u) << log;
    });
}

}  // namespace
