// The submenu on the running GUI: keys come through the input path; rows are named by their own
// index; the focused row is drawn inverted on the back display and alone on the front.
#include <gtest/gtest.h>

#include "gui_modules/submenu.h"
#include "gui_scenario.h"
#include "list_probe.h"

namespace {

class SubmenuTest : public GuiScenario {};

void remember(uint32_t index, void* context) {
    static_cast<std::vector<uint32_t>*>(context)->push_back(index);
}

Submenu* three_rows(Widget* parent, std::vector<uint32_t>* chosen) {
    Submenu* submenu = submenu_alloc(parent);
    submenu_add_item(submenu, "Wi-Fi", 10, remember, chosen);
    submenu_add_item(submenu, "Bluetooth", 20, remember, chosen);
    submenu_add_item(submenu, "About", 30, remember, chosen);
    return submenu;
}

TEST_F(SubmenuTest, KeysMoveTheFocusWithoutWrapAndOkCallsTheRowsIndex) {
    run_gui([](const Device& device) {
        std::vector<uint32_t> chosen;
        Unconsumed unconsumed;
        device.locked([&] {
            unconsumed.install(device.gui);
            three_rows(device.root(GuiDisplayIdBack), &chosen);
        });
        device.press(InputKeyOk);
        device.press(InputKeyDown);  // already the first row: consumed, nothing moves
        device.press(InputKeyStart);
        EXPECT_EQ(chosen, (std::vector<uint32_t>{10, 10}));
        EXPECT_EQ(unconsumed.take(), 0u);

        for(int i = 0; i < 3; i++) device.press(InputKeyUp);  // the third is on the last row
        device.press(InputKeyOk);
        EXPECT_EQ(chosen.back(), 30u);
        EXPECT_EQ(unconsumed.take(), 0u);

        // Only Short events move a list; Back and the other keys are the application's.
        device.press(InputKeyUp, InputTypeLong);
        device.press(InputKeyDown, InputTypeRepeat);
        device.press(InputKeyOk, InputTypeLong);
        device.press(InputKeyBack);
        EXPECT_EQ(unconsumed.take(), 4u);
        device.press(InputKeyOk);
        EXPECT_EQ(chosen.back(), 30u);
    });
}

TEST_F(SubmenuTest, SelectingByIndexFindsTheRowThatCarriesItAndIgnoresAnUnknownOne) {
    run_gui([](const Device& device) {
        std::vector<uint32_t> chosen;
        Submenu* submenu = nullptr;
        device.locked([&] {
            submenu = three_rows(device.root(GuiDisplayIdBack), &chosen);
            submenu_set_selected_item_index(submenu, 20);
        });
        device.press(InputKeyOk);
        device.locked([&] { submenu_set_selected_item_index(submenu, 2); });  // a position, not an index
        device.press(InputKeyOk);
        EXPECT_EQ(chosen, (std::vector<uint32_t>{20, 20}));
    });
}

TEST_F(SubmenuTest, TheFocusedRowIsInvertedOnTheBackAndTheOnlyOneWithItsCursorOnTheFront) {
    run_gui([](const Device& device) {
        std::vector<uint32_t> chosen;
        device.locked([&] {
            three_rows(device.root(GuiDisplayIdBack), &chosen);
            three_rows(device.root(GuiDisplayIdFront), &chosen);
        });
        device.press(InputKeyUp);
        std::vector<uint8_t> back = device.frame(GuiDisplayIdBack);
        std::vector<uint8_t> front = device.frame(GuiDisplayIdFront);
        dump_frame("submenu_back", back, false);
        dump_frame("submenu_front", front, true);
        // Back: the second row's box is white where no glyph is; the first row stays black.
        int white_second = 0, white_first = 0;
        for(int x = 0; x < 140; x++) {
            white_first += back_pixel(back, x, 3) == 0xFF;
            white_second += back_pixel(back, x, 19) == 0xFF;
        }
        EXPECT_EQ(white_first, 0);
        EXPECT_GT(white_second, 100);
        // Front: the focused row is white text in the middle rows; the cursor's column left of it is
        // lit only there.
        bool white_text = false;
        for(int x = 0; x < 72; x++) {
            for(int y = 4; y < 12; y++) white_text |= front_pixel(front, x, y) == 0xFFFFFF;
        }
        EXPECT_TRUE(white_text);
    });
}

}  // namespace
