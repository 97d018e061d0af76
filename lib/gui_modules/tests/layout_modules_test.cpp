// The decoration and layout modules on the running GUI: the progress bar's fill, the flex
// containers' stretching and spacing, and the overlap fader's fade from the edge it touches.
#include <gtest/gtest.h>

#include "gui_modules/flex_box.h"
#include "gui_modules/flex_layout.h"
#include "gui_modules/overlap_fader.h"
#include "gui_modules/progress_bar.h"
#include "gui_scenario.h"

namespace {

// Builds each layout module on a root widget and checks the sizes and positions it gives its
// parts. The flex test reads them under the lock without drawing a frame. The progress bar and
// fader tests also release the lock and read pixels from the front panel, since gradients and
// transparency show only there.
class LayoutModulesTest : public GuiScenario {};

TEST_F(LayoutModulesTest, TheProgressBarFillIsItsPercentOfTheWidthUnclamped) {
    run_gui([](const Device& device) {
        ProgressBar* bar = nullptr;
        device.locked([&] {
            bar = progress_bar_alloc(device.root(GuiDisplayIdFront));
            widget_set_width(progress_bar_get_base(bar), 60);
            widget_set_height(progress_bar_get_base(bar), 4);
            TkObject* fill = tk_object_get_child(widget_get_object(progress_bar_get_base(bar)), 0);
            // The fill is value × width / 100: 50 gives 30 of the 60 pixels, and 150 gives 90,
            // wider than the bar itself. Its height stays that of the bar.
            for(const auto& [value, width] : {std::pair{0, 0}, {50, 30}, {100, 60}, {150, 90}}) {
                progress_bar_set_value(bar, value);
                EXPECT_EQ(tk_object_get_width(fill), width) << value;
                EXPECT_EQ(tk_object_get_height(fill), 4) << value;
            }
            // Back to half for the frame below: the fill covers columns 0 to 29 and the track 30
            // to 59, so x = 45 is track and x = 29 the last column of the fill.
            progress_bar_set_value(bar, 50);
        });
        // Front: the track #333333, the fill a gradient from #104224 to #16A34A.
        std::vector<uint8_t> frame = device.frame(GuiDisplayIdFront);
        EXPECT_EQ(front_pixel(frame, 0, 0), 0x104224u);
        EXPECT_EQ(front_pixel(frame, 45, 0), 0x333333u);
        const uint32_t end = front_pixel(frame, 29, 0);
        // Looks at the green byte alone, which runs from 0x42 to 0xA3 along the fill. A lower
        // bound leaves room for rounding in the gradient's last column.
        EXPECT_GT((end >> 8) & 0xFF, 0x90u);  // toward the green stop
    });
}

TEST_F(LayoutModulesTest, FlexContainersSpaceTheirChildrenAndTheLayoutStretchesThem) {
    run_gui([](const Device& device) {
        device.locked([&] {
            FlexLayout* column = flex_layout_alloc(device.root(GuiDisplayIdBack), FlexLayoutTypeColumn);
            widget_set_width(flex_layout_get_base(column), 100);
            flex_layout_set_spacing(column, 5);
            Widget* first = widget_alloc(flex_layout_get_base(column));
            Widget* second = widget_alloc(flex_layout_get_base(column));
            widget_set_height(first, 10);
            widget_set_height(second, 10);
            // No width was set on the child, so the 100 comes from the column. The tops are 15
            // apart: 10 of height plus 5 of spacing.
            EXPECT_EQ(widget_get_width(first), 100);
            EXPECT_EQ(tk_object_get_coords(widget_get_object(second)).y1 -
                          tk_object_get_coords(widget_get_object(first)).y1,
                      15);

            // A row stretches its children to its height; grow applies only to its own children.
            FlexLayout* row = flex_layout_alloc(device.root(GuiDisplayIdBack), FlexLayoutTypeRow);
            widget_set_pos(flex_layout_get_base(row), 0, 40);
            widget_set_width(flex_layout_get_base(row), 100);
            widget_set_height(flex_layout_get_base(row), 20);
            Widget* grower = widget_alloc(flex_layout_get_base(row));
            // The width of 10 is only a start, as grow takes it to the row's full 100. The height
            // is never set and comes from the row's 20.
            widget_set_width(grower, 10);
            flex_layout_set_child_widget_grow(row, grower, 1);
            flex_layout_set_child_widget_grow(row, first, 1);  // not its child: ignored
            EXPECT_EQ(widget_get_height(grower), 20);
            EXPECT_EQ(widget_get_width(grower), 100);
            // The widget from the column keeps its 100, as the row's grow call left it alone.
            EXPECT_EQ(widget_get_width(first), 100);

            FlexBox* box = flex_box_alloc(device.root(GuiDisplayIdBack));
            flex_box_set_flow(box, FlexBoxFlowRow);
            flex_box_set_spacing(box, 3);
            Widget* a = widget_alloc(flex_box_get_base(box));
            Widget* b = widget_alloc(flex_box_get_base(box));
            for(Widget* w : {a, b}) {
                widget_set_width(w, 7);
                widget_set_height(w, 2);
            }
            // The box has no size of its own and wraps its children: 7 + 3 + 7 = 17 across. As a
            // column with spacing 4 it is 2 + 4 + 2 = 8 high.
            EXPECT_EQ(widget_get_width(flex_box_get_base(box)), 17);
            flex_box_set_flow(box, FlexBoxFlowColumn);
            flex_box_set_spacing(box, 4);
            EXPECT_EQ(widget_get_height(flex_box_get_base(box)), 8);
        });
    });
}

TEST_F(LayoutModulesTest, AnOverlapFaderIsBlackWhereItTouchesItsTarget) {
    run_gui([](const Device& device) {
        device.locked([&] {
            Widget* root = device.root(GuiDisplayIdFront);
            // A white backdrop over the whole panel makes the fade visible. It is created before
            // the faders, which are drawn over it.
            Widget* white = widget_alloc(root);
            widget_set_width(white, 72);
            widget_set_height(white, 16);
            widget_set_background_color(white, Color{0xFF, 0xFF, 0xFF, 0xFF});
            Widget* target = widget_alloc(root);
            // The target covers columns 40 to 49 and rows 4 to 11, and both faders are placed from
            // these edges.
            widget_set_pos(target, 40, 4);
            widget_set_width(target, 10);
            widget_set_height(target, 8);
            OverlapFader* left = overlap_fader_alloc(root);
            widget_set_width(overlap_fader_get_base(left), 20);
            widget_set_height(overlap_fader_get_base(left), 8);
            // Aligned after its size is set: 20 wide and ending at column 39, it covers columns 20
            // to 39. The bottom one covers rows 12 to 15.
            overlap_fader_align_to(left, target, OverlapFaderSideLeft);
            OverlapFader* bottom = overlap_fader_alloc(root);
            widget_set_width(overlap_fader_get_base(bottom), 10);
            widget_set_height(overlap_fader_get_base(bottom), 4);
            overlap_fader_align_to(bottom, target, OverlapFaderSideBottom);
        });
        std::vector<uint8_t> frame = device.frame(GuiDisplayIdFront);
        EXPECT_EQ(front_pixel(frame, 20, 8), 0xFFFFFFu);  // its far left: transparent
        EXPECT_LT(front_pixel(frame, 39, 8) & 0xFF, 0x20u);  // touching the target: black
        // Over white the fade is gray, so the lowest byte stands for the brightness. With only
        // four rows the fade moves in large steps, so its first row may be further from black than
        // column 39 is.
        EXPECT_LT(front_pixel(frame, 44, 12) & 0xFF, 0x60u);  // below the target, near it: dark
        EXPECT_EQ(front_pixel(frame, 44, 3), 0xFFFFFFu);  // above it nothing
    });
}

}  // namespace
