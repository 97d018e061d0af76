// The animation player on the running GUI: it plays a file from the card at the file's frame rate
// onto the front display, loops "default", survives being given the same file again, pauses and
// resumes, and shows the load-error picture for a file it cannot open.
#include <gtest/gtest.h>

#include <vector>

#include "anim_file/anim_file_writer.h"
#include "gui_modules/anim_player.h"
#include "gui_scenario.h"

namespace {

struct Tick {
    uint32_t at_ms;
    uint32_t index;
    uint8_t flags;
};

void record(AnimPlayer*, AnimFileFrameInfo info, void* context) {
    static_cast<std::vector<Tick>*>(context)->push_back({firmware_test_now_ms(), info.index, info.flags});
}

// 4 × 2 pixels at 10 fps: red for three display frames, then green for one.
std::string red_then_green() {
    auto solid = [](uint32_t rgb) {
        std::vector<uint8_t> picture;
        for(int i = 0; i < 8; i++) {
            picture.insert(picture.end(), {uint8_t(rgb), uint8_t(rgb >> 8), uint8_t(rgb >> 16)});
        }
        return picture;
    };
    std::string problem;
    std::vector<uint8_t> bytes =
        anim_file_write({4, 2, AnimFileColorFormatRgb888, 10, true}, {{solid(0xFF0000), 3}, {solid(0x00FF00), 1}},
                        {{"green", 3, 3, 0}}, &problem);
    EXPECT_FALSE(bytes.empty()) << problem;
    return std::string(bytes.begin(), bytes.end());
}

class AnimPlayerTest : public GuiScenario {};

TEST_F(AnimPlayerTest, PlaysTheFileInALoopAtItsFrameRate) {
    run_gui([](const Device& device) {
        write_file(device.storage, "/ext/red_green.anim", red_then_green());
        std::vector<Tick> ticks;
        AnimPlayer* player = nullptr;
        device.locked([&] {
            player = anim_player_alloc(device.root(GuiDisplayIdFront));
            anim_player_set_frame_callback(player, record, &ticks);
            EXPECT_TRUE(anim_player_set_source(player, "/ext/red_green.anim"));
            EXPECT_EQ(widget_get_width(anim_player_get_base(player)), 4);
        });
        std::vector<uint8_t> first = device.frame(GuiDisplayIdFront);
        EXPECT_EQ(front_pixel(first, 0, 0), 0xFF0000u);
        EXPECT_EQ(front_pixel(first, 3, 1), 0xFF0000u);
        EXPECT_EQ(front_pixel(first, 4, 0), 0x000000u);  // the canvas is the file's size
        dexi_delay_ms(300);
        EXPECT_EQ(front_pixel(device.frame(GuiDisplayIdFront), 0, 0), 0x00FF00u);
        dexi_delay_ms(10000);

        device.locked([&] {
            ASSERT_GE(ticks.size(), 101u);
            // One display frame every 100 ms, each on the first GUI tick once it is due, and the
            // GUI tick's lateness does not add up: frame 100 is less than a tick past 10 s.
            for(size_t i = 1; i < ticks.size(); i++) {
                EXPECT_GT(ticks[i].at_ms - ticks[i - 1].at_ms, 100u - kGuiTickMs) << "frame " << i;
                EXPECT_LT(ticks[i].at_ms - ticks[i - 1].at_ms, 100u + kGuiTickMs) << "frame " << i;
            }
            EXPECT_GE(ticks[100].at_ms - ticks[0].at_ms, 10000u);
            EXPECT_LT(ticks[100].at_ms - ticks[0].at_ms, 10000u + kGuiTickMs);
            // The green picture ends the "default" range, which loops back to red at display
            // frame 0.
            const uint32_t expected_index[] = {0, 1, 2, 0, 0, 1, 2, 0};
            for(size_t i = 0; i < 8; i++) EXPECT_EQ(ticks[i].index, expected_index[i]) << "tick " << i;
            EXPECT_TRUE(ticks[3].flags & AnimFileFrameFlagLast);
            EXPECT_TRUE(ticks[3].flags & AnimFileFrameFlagLooping);
            EXPECT_TRUE(ticks[1].flags & AnimFileFrameFlagNoChange);

            // The same file again neither reloads nor restarts it.
            EXPECT_TRUE(anim_player_set_source(player, "/ext/red_green.anim"));
            ticks.clear();
        });
        dexi_delay_ms(100);
        device.locked([&] {
            ASSERT_FALSE(ticks.empty());
            EXPECT_FALSE(ticks[0].flags & AnimFileFrameFlagSwitchToRequested);

            // Pausing stops the ticks; starting runs the next frame at once.
            EXPECT_TRUE(anim_player_pause(player));
            ticks.clear();
        });
        dexi_delay_ms(500);
        device.locked([&] {
            EXPECT_TRUE(ticks.empty());
            EXPECT_TRUE(anim_player_set_section(player, AnimFilePlayFlagNone, "green"));
            EXPECT_FALSE(anim_player_set_section(player, AnimFilePlayFlagNone, "blue"));
            EXPECT_TRUE(anim_player_start(player));
        });
        dexi_delay_ms(2 * kGuiTickMs);
        device.locked([&] {
            ASSERT_EQ(ticks.size(), 1u);
            EXPECT_EQ(ticks[0].index, 3u);
            EXPECT_TRUE(ticks[0].flags & AnimFileFrameFlagSwitchToRequested);
            anim_player_free(player);
        });
    });
}

TEST_F(AnimPlayerTest, AFileThatDoesNotOpenShowsTheLoadErrorPicture) {
    run_gui([](const Device& device) {
        write_file(device.storage, "/ext/broken.anim", "bicycle0 but nothing else");
        device.locked([&] {
            AnimPlayer* player = anim_player_alloc(device.root(GuiDisplayIdFront));
            EXPECT_FALSE(anim_player_set_source(player, "/ext/broken.anim"));
            EXPECT_EQ(anim_player_get_file(player), nullptr);
            EXPECT_FALSE(anim_player_start(player));
            EXPECT_FALSE(anim_player_pause(player));
            EXPECT_FALSE(anim_player_set_section(player, AnimFilePlayFlagLoop, "default"));
            EXPECT_EQ(widget_get_width(anim_player_get_base(player)), 9);
            EXPECT_EQ(widget_get_height(anim_player_get_base(player)), 9);
        });
        std::vector<uint8_t> frame = device.frame(GuiDisplayIdFront);
        EXPECT_EQ(front_pixel(frame, 0, 0), 0xFFFFFFu);  // its frame
        EXPECT_EQ(front_pixel(frame, 1, 1), 0x000000u);
        EXPECT_EQ(front_pixel(frame, 4, 4), 0xFFFFFFu);  // the middle of its cross
        EXPECT_NE(firmware_test_log().find("Load error"), std::string::npos);

        // A good file replaces the picture; null clears the player.
        write_file(device.storage, "/ext/red_green.anim", red_then_green());
        device.locked([&] {
            AnimPlayer* player = reinterpret_cast<AnimPlayer*>(
                tk_object_get_child(widget_get_object(device.root(GuiDisplayIdFront)), -1));
            EXPECT_TRUE(anim_player_set_source(player, "/ext/red_green.anim"));
            EXPECT_EQ(widget_get_width(anim_player_get_base(player)), 4);
            EXPECT_FALSE(anim_player_set_source(player, nullptr));
            EXPECT_EQ(anim_player_get_file(player), nullptr);
            EXPECT_EQ(widget_get_width(anim_player_get_base(player)), 0);
        });
    });
}

TEST_F(AnimPlayerTest, AContextWithoutACallbackIsAFailedCheck) {
    EXPECT_EXIT(run_gui([](const Device& device) {
                    int context = 0;
                    device.locked([&] {
                        anim_player_set_frame_callback(anim_player_alloc(device.root(GuiDisplayIdFront)), nullptr,
                                                       &context);
                    });
                }),
                testing::ExitedWithCode(kExitStatusHalt), "");
}

}  // namespace
