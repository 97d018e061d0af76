// The drawing canvas: pixels and Bresenham lines straight into its buffer, rectangles queued
// inside nested begin/end brackets and drawn at the outermost end, and its misuse.
#include <gtest/gtest.h>

#include "gui_modules/canvas.h"
#include "gui_scenario.h"
#include "toolkit/display.h"

namespace {

// Draws on a 20 by 10 canvas under the GUI lock, then reads the front display's frame back and
// compares single pixels. The first test nests two brackets and expects the display to count as
// refreshing until the outer one closes, then fills the same canvas in a second round. The other
// test runs each misuse separately and expects the firmware to halt.
class CanvasTest : public GuiScenario {};

// The bytes run blue, green, red, alpha, while front_pixel gives red in the high byte: this one
// reads back as 0xFF0000.
constexpr Color kRed = {0x00, 0x00, 0xFF, 0xFF};
constexpr Color kBlue = {0xFF, 0x00, 0x00, 0xFF};

TEST_F(CanvasTest, DrawsLinesPixelsAndRectanglesOnceTheBracketCloses) {
    run_gui([](const Device& device) {
        device.locked([&] {
            Canvas* canvas = canvas_alloc(device.root(GuiDisplayIdFront), 20, 10);
            TkDisplay* display = widget_get_object(canvas_get_base(canvas))->display;
            canvas_draw_begin(canvas);
            canvas_draw_begin(canvas);
            EXPECT_TRUE(tk_display_is_refreshing(display));
            canvas_draw_line(canvas, 0, 0, 4, 2);  // white, the default line colour
            canvas_draw_pixel(canvas, 19, 9, kRed);
            // Columns run from 0 to 19, so 20 is the first one outside.
            canvas_draw_pixel(canvas, 20, 9, kRed);  // outside: ignored
            // Set after the line was drawn, so the line stays white and this blue becomes the
            // rectangle's border.
            canvas_set_line_color(canvas, kBlue);
            canvas_set_fill_color(canvas, kRed);
            canvas_draw_rect(canvas, 10, 2, 4, 3, true);
            canvas_draw_end(canvas);
            EXPECT_TRUE(tk_display_is_refreshing(display));  // the inner end closes nothing
            canvas_draw_end(canvas);
            EXPECT_FALSE(tk_display_is_refreshing(display));
        });
        std::vector<uint8_t> frame = device.frame(GuiDisplayIdFront);
        // Bresenham from (0, 0) to (4, 2): (0,0) (1,0)/(1,1) (2,1) (3,1)/(3,2) (4,2), both ends in.
        EXPECT_EQ(front_pixel(frame, 0, 0), 0xFFFFFFu);
        EXPECT_EQ(front_pixel(frame, 2, 1), 0xFFFFFFu);
        EXPECT_EQ(front_pixel(frame, 4, 2), 0xFFFFFFu);
        // Beside the line, so it keeps the black background.
        EXPECT_EQ(front_pixel(frame, 4, 0), 0u);
        EXPECT_EQ(front_pixel(frame, 19, 9), 0xFF0000u);
        // The rectangle covers x 10..13, y 2..4: a blue border round a red inside.
        EXPECT_EQ(front_pixel(frame, 10, 2), 0x0000FFu);
        EXPECT_EQ(front_pixel(frame, 13, 4), 0x0000FFu);
        EXPECT_EQ(front_pixel(frame, 11, 3), 0xFF0000u);
        // The width includes the border: 10 + 4 = 14 is the first column past the rectangle.
        EXPECT_EQ(front_pixel(frame, 14, 3), 0u);

        device.locked([&] {
            // Child -1 is the root's last child, the canvas left there by the first round.
            Canvas* canvas = reinterpret_cast<Canvas*>(
                tk_object_get_child(widget_get_object(device.root(GuiDisplayIdFront)), -1));
            canvas_set_fill_color(canvas, kBlue);
            canvas_draw_begin(canvas);
            canvas_fill(canvas);
            canvas_draw_end(canvas);
        });
        frame = device.frame(GuiDisplayIdFront);
        EXPECT_EQ(front_pixel(frame, 0, 0), 0x0000FFu);
        EXPECT_EQ(front_pixel(frame, 19, 9), 0x0000FFu);
        // The fill ends at the canvas edge and leaves the rest of the display black.
        EXPECT_EQ(front_pixel(frame, 20, 9), 0u);
    });
}

TEST_F(CanvasTest, MisuseIsAFailedCheck) {
    // In order: a width of zero, an end without a begin, and a rectangle outside a bracket.
    const std::function<void(Widget*)> misuses[] = {
        [](Widget* root) { canvas_alloc(root, 0, 4); },
        [](Widget* root) { canvas_draw_end(canvas_alloc(root, 4, 4)); },
        [](Widget* root) { canvas_draw_rect(canvas_alloc(root, 4, 4), 0, 0, 2, 2, false); },
    };
    for(const auto& misuse : misuses) {
        // The statement runs in a child process, so a halt ends only that process and the loop
        // goes on to the next misuse.
        EXPECT_EXIT(run_gui([&](const Device& device) {
                        device.locked([&] { misuse(device.root(GuiDisplayIdFront)); });
                    }),
                    testing::ExitedWithCode(kExitStatusHalt), "");
    }
}

}  // namespace
