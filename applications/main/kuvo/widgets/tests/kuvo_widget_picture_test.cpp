// The timer's widgets as the front display shows them: the prompt's nudge keeps its target where
// the scene placed it, and the theme picker's arrows show over their shaded edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "gui_modules/tests/gui_scenario.h"
#include "widgets/kuvo_widget_util.h"
#include "widgets/prompt_overlay.h"
#include "widgets/theme_picker.h"

namespace {

class KuvoWidgetPicture : public GuiScenario {
protected:
    // The first and last front rows with a lit pixel right of the wave's spot at the left edge
    // (-1 when none is lit); the test card has no wave file, so that spot shows a stand-in.
    static std::pair<int, int> lit_rows(const std::vector<uint8_t>& frame) {
        int first = -1, last = -1;
        for(int y = 0; y < 16; y++) {
            for(int x = 12; x < 72; x++) {
                if(front_pixel(frame, x, y) != 0) {
                    if(first < 0) first = y;
                    last = y;
                }
            }
        }
        return {first, last};
    }
    static int lit_in_columns(const std::vector<uint8_t>& frame, int x1, int x2) {
        int lit = 0;
        for(int y = 0; y < 16; y++) {
            for(int x = x1; x <= x2; x++) lit += (front_pixel(frame, x, y) & 0x808080) != 0;
        }
        return lit;
    }
};

// The scene puts the prompt's target 3 rows down; the wave moves it down by 0 to 2 rows from
// there, and the held Start key 2 rows: it never jumps to the top.
TEST_F(KuvoWidgetPicture, ThePromptNudgesItsTargetDownFromWhereTheScenePutIt) {
    run_gui([](const Device& device) {
        PromptOverlay* prompt = nullptr;
        device.locked([&] {
            Widget* target = kuvo_widget_create(device.root(GuiDisplayIdFront));
            TkObject* row = widget_get_object(target);
            tk_object_set_size(row, 40, 8);
            tk_object_align(row, TkAlignTopMid, 0, 3);
            kuvo_text_create(row, "Start", GuiFontTiny5_8, kTkColorWhite);
            prompt = prompt_overlay_alloc(device.root(GuiDisplayIdFront));
            prompt_overlay_set_animation_target(prompt, target);
        });
        const auto [top, bottom] = lit_rows(device.frame(GuiDisplayIdFront));
        ASSERT_GE(top, 3);
        int lowest = top;
        // The first wave starts after 1 s and nudges for 30 frames of 83 ms.
        for(int i = 0; i < 40; i++) {
            const auto [first, last] = lit_rows(device.frame(GuiDisplayIdFront));
            ASSERT_GE(first, top) << "frame " << i;
            ASSERT_LE(first, top + 2) << "frame " << i;
            lowest = std::max(lowest, first);
            dexi_delay_ms(60);
        }
        EXPECT_EQ(lowest, top + 2) << "the wave never nudged the target";
        device.locked([&] { prompt_overlay_set_pressed(prompt, true); });
        EXPECT_EQ(lit_rows(device.frame(GuiDisplayIdFront)).first, top + 2);
        device.locked([&] { prompt_overlay_set_pressed(prompt, false); });
        EXPECT_EQ(lit_rows(device.frame(GuiDisplayIdFront)).first, top);
    });
}

TEST_F(KuvoWidgetPicture, TheThemePickersArrowsShowOverTheShadedEdges) {
    run_gui([](const Device& device) {
        device.locked([&] { theme_picker_alloc(device.root(GuiDisplayIdFront)); });
        const std::vector<uint8_t> frame = device.frame(GuiDisplayIdFront);
        EXPECT_GT(lit_in_columns(frame, 0, 9), 3) << "no left arrow";
        EXPECT_GT(lit_in_columns(frame, 62, 71), 3) << "no right arrow";
    });
}

}  // namespace
