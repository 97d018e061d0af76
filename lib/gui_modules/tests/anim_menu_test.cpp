// The animated menu on the running GUI: one file whose sections are the options and the moves,
// driven by keys through the input path and read back from the front display's pixels.
#include <gtest/gtest.h>

#include "anim_file/anim_file_writer.h"
#include "gui_modules/anim_menu.h"
#include "gui_scenario.h"
#include "list_probe.h"

namespace {

constexpr uint32_t kRed = 0xFF0000, kYellow = 0xFFFF00, kGreen = 0x00FF00, kBlue = 0x0000FF;
constexpr uint32_t kNone = 0x1000000;

class AnimMenuTest : public GuiScenario {
protected:
    // The colours the menu showed over `ms`, each once in the order seen, leaving out `before` (the
    // picture on screen until the player's next frame, up to 100 ms after a key).
    static std::vector<uint32_t> colours_over(const Device& device, uint32_t ms, uint32_t before = kNone) {
        std::vector<uint32_t> seen;
        for(uint32_t t = 0; t < ms; t += 50) {
            uint32_t colour = front_pixel(device.frame(GuiDisplayIdFront), 0, 0);
            if(seen.empty() && colour == before) continue;
            if(seen.empty() || seen.back() != colour) seen.push_back(colour);
            dexi_delay_ms(50 - 3 * kGuiTickMs);
        }
        return seen;
    }
};

constexpr const char* kMenuFile = "/ext/menu_4x2.anim";

// Three options at 10 fps: red, green and blue loops, and a yellow move from the first to the
// second (three display frames); no other move has a transition.
std::string three_option_menu() {
    auto solid = [](uint32_t rgb) {
        std::vector<uint8_t> picture;
        for(int i = 0; i < 8; i++) picture.insert(picture.end(), {uint8_t(rgb), uint8_t(rgb >> 8), uint8_t(rgb >> 16)});
        return picture;
    };
    std::string problem;
    std::vector<uint8_t> bytes = anim_file_write(
        {4, 2, AnimFileColorFormatRgb888, 10, true}, {{solid(kRed), 1}, {solid(kYellow), 3}, {solid(kGreen), 1}, {solid(kBlue), 1}},
        {{"item-0", 0, 0, 0}, {"transition-0-to-1", 1, 3, 0}, {"item-1", 4, 4, 0}, {"item-2", 5, 5, 0}}, &problem);
    EXPECT_FALSE(bytes.empty()) << problem;
    return std::string(bytes.begin(), bytes.end());
}

void remember(uint32_t index, void* context) {
    static_cast<std::vector<uint32_t>*>(context)->push_back(index);
}

TEST_F(AnimMenuTest, AMovePlaysItsTransitionOnceAndThenLoopsTheNewOption) {
    run_gui([](const Device& device) {
        write_file(device.storage, kMenuFile, three_option_menu());
        std::vector<uint32_t> chosen;
        Unconsumed unconsumed;
        device.locked([&] {
            unconsumed.install(device.gui);
            AnimMenu* menu = anim_menu_alloc(device.root(GuiDisplayIdFront));
            anim_menu_set_callback(menu, remember, &chosen);
            EXPECT_TRUE(anim_menu_set_source(menu, kMenuFile, 3));
        });
        EXPECT_EQ(colours_over(device, 300), (std::vector<uint32_t>{kRed}));
        device.press(InputKeyDown);  // the first option: consumed, nothing plays
        EXPECT_EQ(colours_over(device, 200), (std::vector<uint32_t>{kRed}));

        device.press(InputKeyUp);
        EXPECT_EQ(colours_over(device, 800, kRed), (std::vector<uint32_t>{kYellow, kGreen}));

        // No transition from the second to the third: the index moves, the picture does not.
        device.press(InputKeyUp);
        EXPECT_EQ(colours_over(device, 300), (std::vector<uint32_t>{kGreen}));
        device.press(InputKeyUp);  // the last option
        device.press(InputKeyOk);
        EXPECT_EQ(chosen, (std::vector<uint32_t>{2}));
        EXPECT_EQ(unconsumed.take(), 0u);
        device.press(InputKeyUp, InputTypeLong);
        device.press(InputKeyBack);
        EXPECT_EQ(unconsumed.take(), 2u);
    });
}

TEST_F(AnimMenuTest, ANewSourceKeepsTheCurrentOptionAndShowsItAndAMissingFileChangesNothing) {
    run_gui([](const Device& device) {
        write_file(device.storage, kMenuFile, three_option_menu());
        std::vector<uint32_t> chosen;
        AnimMenu* menu = nullptr;
        device.locked([&] {
            menu = anim_menu_alloc(device.root(GuiDisplayIdFront));
            anim_menu_set_callback(menu, remember, &chosen);
            EXPECT_TRUE(anim_menu_set_source(menu, kMenuFile, 3));
        });
        device.press(InputKeyUp);
        dexi_delay_ms(600);  // the transition has ended
        device.press(InputKeyUp);
        // The third option has no transition to it, so the second's picture still plays; a file
        // that does not open changes nothing.
        device.locked([&] { EXPECT_FALSE(anim_menu_set_source(menu, "/ext/missing.anim", 3)); });
        EXPECT_EQ(colours_over(device, 300), (std::vector<uint32_t>{kGreen}));
        device.locked([&] { EXPECT_TRUE(anim_menu_set_source(menu, kMenuFile, 3)); });
        EXPECT_EQ(colours_over(device, 300, kGreen), (std::vector<uint32_t>{kBlue}));
        device.press(InputKeyStart);
        EXPECT_EQ(chosen, (std::vector<uint32_t>{2}));
    });
}

}  // namespace
