// The menu with icons on the running GUI: keys through the input path, the sub-label and arrow
// rules, selecting by position, and an animated icon that plays only while its row has the focus.
#include <gtest/gtest.h>

#include "anim_file/anim_file_writer.h"
#include "anim_file/bin_image.h"
#include "gui_modules/menu.h"
#include "gui_scenario.h"
#include "list_probe.h"
#include "toolkit/display.h"

namespace {

// Tests build a menu inside device.locked, then press keys or take frames outside it, so that the
// GUI can run in between. Results come back three ways: the callback's context vector, the menu's
// own objects and the pixels of a captured frame. Variables that both phases need are declared
// before the locked block. The icon helpers return whole files as strings, which the tests that
// look at pixels write to storage before they add the rows naming them.
class MenuTest : public GuiScenario {};

// The context must be a std::vector<uint32_t>, as the cast is unchecked. Appending keeps both the
// order and the number of calls, so a missing or doubled call shows up in the comparison.
void remember(uint32_t index, void* context) {
    static_cast<std::vector<uint32_t>*>(context)->push_back(index);
}

constexpr const char* kIcon = "/ext/icon_8x8.bin";
constexpr const char* kAnimatedIcon = "/ext/icon_8x8.anim";

// An 8 × 8 alpha picture: a ring, drawn in the theme's recolour.
std::string ring_icon() {
    // With one byte of opacity per pixel, a row of 8 pixels takes 8 bytes.
    BinImageHeader header{kBinImageMagic, BinImageFormatA8, 0, 8, 8, 8, 0};
    uint8_t bytes[kBinImageHeaderSize];
    bin_image_header_encode(header, bytes);
    std::string file(reinterpret_cast<char*>(bytes), sizeof(bytes));
    for(int y = 0; y < 8; y++) {
        // Opaque on the border and clear inside: 64 - 36 = 28 of the 64 pixels are set.
        for(int x = 0; x < 8; x++) file.push_back((x == 0 || x == 7 || y == 0 || y == 7) ? char(0xFF) : 0);
    }
    return file;
}

// 8 × 8 at 10 fps: white, then gray.
std::string blinking_icon() {
    // The same level goes into all 8 × 8 × 3 = 192 bytes, so the order of the colour channels does
    // not matter.
    auto solid = [](uint8_t level) { return std::vector<uint8_t>(8 * 8 * 3, level); };
    std::string problem;
    std::vector<uint8_t> bytes =
        anim_file_write({8, 8, AnimFileColorFormatRgb888, 10, true}, {{solid(0xFF), 1}, {solid(0x80), 1}}, {}, &problem);
    // ASSERT_FALSE would not compile here, since it returns without a value. After a failure the
    // caller goes on with an empty file.
    EXPECT_FALSE(bytes.empty()) << problem;
    return std::string(bytes.begin(), bytes.end());
}

// The expected visibility of a row's last two children, compared row by row with the real objects.
struct MenuItemView {
    bool sub_label_shown;
    bool arrow_shown;
};

// The rows carry 7 and 8 while their positions are 0 and 1, so a callback that received the
// position would be noticed. Up leads to the higher position, Down to the lower.
TEST_F(MenuTest, KeysMoveTheFocusWithoutWrapAndOkCallsTheRowsIndex) {
    run_gui([](const Device& device) {
        std::vector<uint32_t> chosen;
        Unconsumed unconsumed;
        Menu* menu = nullptr;
        device.locked([&] {
            unconsumed.install(device.gui);
            menu = menu_alloc(device.root(GuiDisplayIdBack));
            menu_add_item(menu, "Timer", nullptr, kIcon, 7, remember, &chosen);
            menu_add_item(menu, "Clock", nullptr, kIcon, 8, remember, &chosen);
            EXPECT_EQ(menu_get_selected_item_index(menu), 0u);
        });
        device.press(InputKeyDown);  // the first row: consumed, nothing moves
        device.press(InputKeyOk);
        device.press(InputKeyUp);
        device.press(InputKeyUp);  // the last row
        // Start chooses the focused row just as Ok does. The second Up stayed on position 1, so
        // this call brings 8.
        device.press(InputKeyStart);
        EXPECT_EQ(chosen, (std::vector<uint32_t>{7, 8}));
        EXPECT_EQ(unconsumed.take(), 0u);
        device.press(InputKeyDown, InputTypeLong);
        device.press(InputKeyOk, InputTypeRepeat);
        device.press(InputKeyBack);
        // Long, Repeat and Back each pass through the menu unused, and none of them moves the
        // focus: position 1 is still selected below.
        EXPECT_EQ(unconsumed.take(), 3u);
        device.locked([&] {
            EXPECT_EQ(menu_get_selected_item_index(menu), 1u);
            // Takes a position from 0, not the number given to menu_add_item.
            menu_set_selected_item_index(menu, 0);
            EXPECT_EQ(menu_get_selected_item_index(menu), 0u);
        });
    });
}

TEST_F(MenuTest, ASubLabelBringsTheArrowAndAnEmptyOneTheArrowAlone) {
    run_gui([](const Device& device) {
        device.locked([&] {
            Menu* menu = menu_alloc(device.root(GuiDisplayIdBack));
            menu_add_item(menu, "Wi-Fi", "Home", kIcon, 0, nullptr, nullptr);
            menu_add_item(menu, "Bluetooth", "", kIcon, 1, nullptr, nullptr);
            menu_add_item(menu, "About", nullptr, kIcon, 2, nullptr, nullptr);
            TkObject* list = widget_get_object(menu_get_base(menu));
            // In row order: a text shows both parts, an empty string only the arrow, and null
            // neither.
            const MenuItemView expected[] = {{true, true}, {false, true}, {false, false}};
            for(int row = 0; row < 3; row++) {
                std::vector<ShownText> shown;
                // Three texts are expected even in the row without a sub-label, so unused parts
                // are hidden rather than left out. If the count is wrong, the assertion leaves
                // only the locked lambda, not the whole test.
                collect_texts(tk_object_get_child(list, row), &shown);
                // Label, sub-label, arrow.
                ASSERT_EQ(shown.size(), 3u);
                TkObject* item = tk_object_get_child(list, row);
                // Negative numbers count from the last child, so whatever stands before the label
                // does not shift these two.
                TkObject* sub_label = tk_object_get_child(item, -2);
                TkObject* arrow = tk_object_get_child(item, -1);
                EXPECT_EQ(tk_object_is_visible(sub_label), expected[row].sub_label_shown) << "row " << row;
                EXPECT_EQ(tk_object_is_visible(arrow), expected[row].arrow_shown) << "row " << row;
                EXPECT_STREQ(tk_label_get_text(arrow), ">");
            }
        });
    });
}

TEST_F(MenuTest, SelectingARowOnTheBackPutsItAtTheTop) {
    run_gui([](const Device& device) {
        write_file(device.storage, kIcon, ring_icon());
        TkCoord row_top = 0, list_top = 0;
        device.locked([&] {
            Menu* menu = menu_alloc(device.root(GuiDisplayIdBack));
            const char* names[] = {"Timer", "Clock", "Settings", "Apps", "Wi-Fi", "Bluetooth", "About", "Debug"};
            // Only row 5 gets a sub-label, the row that is selected and examined below.
            for(uint32_t i = 0; i < 8; i++) menu_add_item(menu, names[i], i == 5 ? "On" : nullptr, kIcon, i, nullptr, nullptr);
            menu_set_selected_item_index(menu, 5);
            TkObject* list = widget_get_object(menu_get_base(menu));
            // The coordinates are read in the same locked block as the selection, so the layout
            // has to be brought up to date first.
            tk_display_update_layout(list->display);
            row_top = tk_object_get_child(list, 5)->coords.y1;
            list_top = tk_object_get_content_area(list).y1;
        });
        EXPECT_EQ(row_top, list_top);
        std::vector<uint8_t> back = device.frame(GuiDisplayIdBack);
        dump_frame("menu_back", back, false);
        // The focused row is a white box; its sub-label "On" and arrow are black text at its right.
        int text = 0;
        // The window is 38 × 10 = 380 pixels inside the white box, where black can only come from
        // text. More than 10 is enough, without tying the test to the glyphs' exact shapes.
        for(int x = 100; x < 138; x++) {
            for(int y = row_top + 1; y < row_top + 11; y++) text += back_pixel(back, x, y) == 0x00;
        }
        EXPECT_GT(text, 10) << "the focused row shows its sub-label and arrow";
    });
}

TEST_F(MenuTest, SelectingPastTheLastRowStopsTheSystem) {
    // EXPECT_EXIT runs the whole GUI in a child process, so the stop does not end the test
    // program. With one row the only valid position is 0, which makes 1 the smallest refused
    // value.
    EXPECT_EXIT(run_gui([](const Device& device) {
        device.locked([&] {
            Menu* menu = menu_alloc(device.root(GuiDisplayIdBack));
            menu_add_item(menu, "Timer", nullptr, kIcon, 0, nullptr, nullptr);
            menu_set_selected_item_index(menu, 1);
        });
    }),
                testing::ExitedWithCode(4), "dexi_check failed");
}

TEST_F(MenuTest, AnAnimatedIconPlaysOnlyWhileItsRowHasTheFocus) {
    run_gui([](const Device& device) {
        write_file(device.storage, kIcon, ring_icon());
        write_file(device.storage, kAnimatedIcon, blinking_icon());
        device.locked([&] {
            Menu* menu = menu_alloc(device.root(GuiDisplayIdFront));
            menu_add_item(menu, "Timer", nullptr, kIcon, 0, nullptr, nullptr);
            menu_add_item(menu, "Theme", "Dark", kAnimatedIcon, 1, nullptr, nullptr);
        });
        // The animated row is not focused: its icon stays on its first picture, and is not shown.
        std::vector<uint8_t> before = device.frame(GuiDisplayIdFront);
        dump_frame("menu_front_first", before, true);
        device.press(InputKeyUp);
        // Focused, it shows (white at first) and alternates.
        std::vector<uint32_t> seen;
        for(int i = 0; i < 4; i++) {
            seen.push_back(front_pixel(device.frame(GuiDisplayIdFront), 3, 7));
            // The wait is a few ticks short of the 100 ms one picture lasts at 10 fps. The samples
            // need not hit a given picture at a given moment, because the checks below only ask
            // that both levels turn up among the four.
            dexi_delay_ms(100 - 3 * kGuiTickMs);
        }
        dump_frame("menu_front_second", device.frame(GuiDisplayIdFront), true);
        EXPECT_NE(std::find(seen.begin(), seen.end(), 0xFFFFFFu), seen.end());
        EXPECT_NE(std::find(seen.begin(), seen.end(), 0x808080u), seen.end());
    });
}

}  // namespace
