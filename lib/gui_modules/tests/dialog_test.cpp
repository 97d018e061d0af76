// The two-answer dialog on the running GUI: keys through the input path, the one callback with the
// option's index, and the two layouts (texts above the options on the back, beside them on the
// front).
#include <gtest/gtest.h>

#include <set>

#include "gui_modules/dialog.h"
#include "gui_scenario.h"
#include "list_probe.h"
#include "toolkit/display.h"

namespace {

// Puts dialogs on the panels' root widgets and drives them with published key events, or reads
// their object tree and drawn pixels. Answers arrive through remember(), while a receiver on the
// Bottom layer counts the keys the dialog let through. Together they show both what a key did and
// whether it was consumed. Dialog calls are made under the GUI lock, but key presses are made
// outside it because the GUI has to run to handle them.
class DialogTest : public GuiScenario {};

// The context is the test's vector. Appending, instead of keeping the last index, lets a test
// check the number and order of the answers too.
void remember(uint8_t index, void* context) {
    static_cast<std::vector<int>*>(context)->push_back(index);
}

constexpr const char* kQuestion = "Reset all settings? Timers and profiles are erased.";

TEST_F(DialogTest, KeysChooseBetweenTheTwoOptionsAndOkAnswersWithTheIndex) {
    run_gui([](const Device& device) {
        std::vector<int> answers;
        Unconsumed unconsumed;
        Dialog* dialog = nullptr;
        device.locked([&] {
            // The dialog sits on the Main layer, so this receiver sees just the keys it did not
            // consume.
            unconsumed.install(device.gui);
            dialog = dialog_alloc(device.root(GuiDisplayIdBack));
            dialog_set_text(dialog, kQuestion);
            dialog_set_options(dialog, "Cancel", "Reset");
        });
        device.press(InputKeyOk);  // no callback yet: still consumed
        device.locked([&] { dialog_set_callback(dialog, remember, &answers); });
        // The selection starts at 0, so this answers 0. Up moves to 1 and the second Up stays
        // there, Start answers 1 just as Ok would, Down returns to 0 and the last Ok answers 0.
        device.press(InputKeyOk);
        device.press(InputKeyUp);
        device.press(InputKeyUp);  // the last option: consumed, nothing moves
        device.press(InputKeyStart);
        device.press(InputKeyDown);
        device.press(InputKeyOk);
        EXPECT_EQ(answers, (std::vector<int>{0, 1, 0}));
        EXPECT_EQ(unconsumed.take(), 0u);

        // A long press, a repeat and Back all pass through the dialog. The earlier take() emptied
        // the list, so the count of three covers these keys alone.
        device.press(InputKeyUp, InputTypeLong);
        device.press(InputKeyOk, InputTypeRepeat);
        device.press(InputKeyBack);
        EXPECT_EQ(unconsumed.take(), 3u);

        device.locked([&] { dialog_select_option(dialog, 1); });
        device.press(InputKeyOk);
        EXPECT_EQ(answers.back(), 1);
    });
}

TEST_F(DialogTest, TheBackShowsTheWrappedQuestionAboveTheOptionsAndTheFrontBesideThem) {
    run_gui([](const Device& device) {
        TkArea back_text{}, back_option{}, front_text{}, front_option{};
        bool sub_shown = false, sub_hidden_again = false;
        device.locked([&] {
            Dialog* back = dialog_alloc(device.root(GuiDisplayIdBack));
            dialog_set_text(back, kQuestion);
            dialog_set_text_sub(back, "Cannot be undone");
            dialog_set_options(back, "Cancel", "Reset");
            Dialog* front = dialog_alloc(device.root(GuiDisplayIdFront));
            dialog_set_text(front, "Stop?");
            dialog_set_options(front, "No", "Yes");
            TkObject* back_object = widget_get_object(dialog_get_base(back));
            TkObject* front_object = widget_get_object(dialog_get_base(front));
            // Brings the coordinates up to date before they are read; the texts and options were
            // set under this same lock, with no GUI tick in between.
            tk_display_update_layout(back_object->display);
            tk_display_update_layout(front_object->display);
            // The first container holds the texts, the second the options.
            TkObject* back_texts = tk_object_get_child(back_object, 0);
            back_text = tk_object_get_child(back_texts, 0)->coords;
            sub_shown = tk_object_is_visible(tk_object_get_child(back_texts, 1));
            back_option = tk_object_get_child(back_object, 1)->coords;
            front_text = tk_object_get_child(tk_object_get_child(front_object, 0), 0)->coords;
            front_option = tk_object_get_child(front_object, 1)->coords;
            // A null sub text hides its label but leaves the object in the tree, so child 1 can
            // still be fetched on the next line.
            dialog_set_text_sub(back, nullptr);
            sub_hidden_again = !tk_object_is_visible(tk_object_get_child(back_texts, 1));
        });
        EXPECT_TRUE(sub_shown);
        EXPECT_TRUE(sub_hidden_again);
        EXPECT_GE(tk_area_height(back_text), 20) << "the question wraps to more than one line";
        // y grows downwards, so the options must start below the last row of the question. On the
        // front the same is asked of x, and 71 is the last of its 72 columns.
        EXPECT_GT(back_option.y1, back_text.y2);
        EXPECT_GT(front_option.x1, front_text.x2);
        EXPECT_LE(front_option.x2, 71);
        dump_frame("dialog_back", device.frame(GuiDisplayIdBack), false);
        dump_frame("dialog_front", device.frame(GuiDisplayIdFront), true);
    });
}

TEST_F(DialogTest, OptionColoursApplyOnlyToTheFocusedOption) {
    run_gui([](const Device& device) {
        device.locked([&] {
            Dialog* dialog = dialog_alloc(device.root(GuiDisplayIdFront));
            dialog_set_text(dialog, "Stop?");
            dialog_set_options(dialog, "No", "Yes");
            // The bytes go blue, green, red, alpha: the first colour is opaque red for option 0,
            // the second opaque green for option 1.
            dialog_set_option_colors(dialog, Color{0x00, 0x00, 0xFF, 0xFF}, Color{0x00, 0xFF, 0x00, 0xFF});
        });
        // Gathers the distinct colours in columns 40 to 71, the right part of the front panel
        // where the options are drawn. A set makes the checks independent of the exact glyph
        // positions.
        auto colours = [](const std::vector<uint8_t>& frame) {
            std::set<uint32_t> seen;
            for(int y = 0; y < 16; y++) {
                for(int x = 40; x < 72; x++) seen.insert(front_pixel(frame, x, y));
            }
            return seen;
        };
        std::set<uint32_t> first = colours(device.frame(GuiDisplayIdFront));
        EXPECT_TRUE(first.count(0xFF0000));
        EXPECT_FALSE(first.count(0x00FF00));
        EXPECT_TRUE(first.count(0x666666)) << "the other option in the normal grey";
        // Moves the focus to option 1, so green must appear and red must vanish.
        device.press(InputKeyUp);
        std::set<uint32_t> second = colours(device.frame(GuiDisplayIdFront));
        EXPECT_FALSE(second.count(0xFF0000));
        EXPECT_TRUE(second.count(0x00FF00));
    });
}

}  // namespace
