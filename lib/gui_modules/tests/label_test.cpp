// The label on the running GUI: its text and formatted text, the theme's look and a set colour on
// the panels, the inner label following the widget's size, and the scroll duration.
#include <gtest/gtest.h>

#include <string>

#include "gui_modules/label.h"
#include "gui_scenario.h"
#include "toolkit/label.h"

namespace {

// Checks a label at two levels: the toolkit label inside it, for text and size, and the back
// panel's pixels, for colour. Pixel checks release the GUI lock first so that a frame can be
// drawn, while size checks read the result at once under the lock. Misuse is tried last, each case
// in a GUI of its own.
class LabelTest : public GuiScenario {};

// The module's widget wraps one toolkit label as its first child; text and size are read from
// there.
TkObject* inner_of(Label* label) { return tk_object_get_child(widget_get_object(label_get_base(label)), 0); }

TEST_F(LabelTest, ShowsItsTextInTheThemeLookOrItsOwnColour) {
    run_gui([](const Device& device) {
        Label* label = nullptr;
        device.locked([&] {
            label = label_alloc(device.root(GuiDisplayIdBack));
            label_set_text(label, "Hello");
            EXPECT_STREQ(tk_label_get_text(inner_of(label)), "Hello");
            label_set_text_fmt(label, "%s %d%%", "Volume", 40);
            EXPECT_STREQ(tk_label_get_text(inner_of(label)), "Volume 40%");
        });
        // The theme's focused style: white text on the back panel.
        std::vector<uint8_t> back = device.frame(GuiDisplayIdBack);
        // Counts the fully white pixels of the whole panel; more than 10 means that text was
        // drawn.
        int white = 0;
        for(uint8_t level : back) white += level == 0xFF;
        EXPECT_GT(white, 10);

        device.locked([&] { label_set_text_color(label, Color{0x00, 0x00, 0xFF, 0xFF}); });  // red
        back = device.frame(GuiDisplayIdBack);
        int red = 0;
        // The back panel holds one gray byte a pixel, so red shows as its luma. An equal count
        // means the same glyph pixels changed colour and none was lost.
        for(uint8_t level : back) red += level == tk_color_luma(tk_color_hex(0xFF0000));
        EXPECT_EQ(red, white);

        // A transparent colour hides the text.
        device.locked([&] { label_set_text_color(label, Color{0xFF, 0xFF, 0xFF, 0x00}); });
        back = device.frame(GuiDisplayIdBack);
        // ASSERT leaves at the first lit pixel, where EXPECT could report up to 160 × 80 failures.
        for(uint8_t level : back) ASSERT_EQ(level, 0);
    });
}

TEST_F(LabelTest, TheInnerLabelFollowsTheWidgetAndScrollDurationCountsThreeSpaces) {
    run_gui([](const Device& device) {
        device.locked([&] {
            Label* label = label_alloc(device.root(GuiDisplayIdFront));
            label_set_font(label, GuiFontTiny5_8);  // 5 pixels a character, space too
            label_set_text(label, "ABCDEFGHIJKLNOPQRSTU");  // 100 pixels (no M or W: they are wider)
            EXPECT_EQ(widget_get_width(label_get_base(label)), 100);  // sized to content
            // (100 + 3 × 5) × 60000 / 3000
            EXPECT_EQ(label_calculate_scroll_duration(label, 3000), 2300u);

            widget_set_width(label_get_base(label), 40);
            label_set_long_content_mode(label, LabelLongContentModeWrap, 0);
            EXPECT_EQ(tk_object_get_width(inner_of(label)), 40);
            EXPECT_EQ(widget_get_height(label_get_base(label)), tk_object_get_height(inner_of(label)));
            EXPECT_GT(widget_get_height(label_get_base(label)), 8);  // wrapped over lines
            widget_set_height(label_get_base(label), 8);
            EXPECT_EQ(tk_object_get_height(inner_of(label)), 8);
        });
    });
}

TEST_F(LabelTest, ValuesOutOfRangeAreFailedChecks) {
    const std::function<void(Label*)> misuses[] = {
        [](Label* label) { label_set_text_align(label, TextAlign(4)); },
        [](Label* label) { label_set_long_content_mode(label, LabelLongContentMode(5), 0); },
        [](Label* label) { label_set_text_font_size(label, LabelFontSize(3)); },
        [](Label* label) { label_calculate_scroll_duration(label, 0); },
        [](Label* label) { label_set_text(label, nullptr); },
    };
    // A failed check halts the process, so each misuse needs its own death test and a freshly
    // started GUI.
    for(const auto& misuse : misuses) {
        EXPECT_EXIT(run_gui([&](const Device& device) {
                        device.locked([&] { misuse(label_alloc(device.root(GuiDisplayIdFront))); });
                    }),
                    testing::ExitedWithCode(kExitStatusHalt), "");
    }
}

}  // namespace
