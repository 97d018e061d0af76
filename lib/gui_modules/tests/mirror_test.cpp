// The display mirror and the mirror card: the front display copied at twice its size onto the
// back display, redrawn at half the front's refresh rate, inside the card's frame.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "gui_modules/display_mirror.h"
#include "gui_modules/mirror_card.h"
#include "gui_scenario.h"
#include "storage/storage.h"
#include "toolkit/label.h"

namespace {

class MirrorTest : public GuiScenario {
protected:
    // Adds one white pixel to the front display. The dot becomes the last child of the front root,
    // and the first test relies on that to find it again.
    static Widget* dot_on_front(const Device& device, int x, int y) {
        Widget* dot = widget_alloc(device.root(GuiDisplayIdFront));
        widget_set_width(dot, 1);
        widget_set_height(dot, 1);
        widget_set_pos(dot, x, y);
        widget_set_background_color(dot, Color{0xFF, 0xFF, 0xFF, 0xFF});
        return dot;
    }
};

TEST_F(MirrorTest, EachFrontPixelBecomesATwoByTwoBlockOnTheBack) {
    run_gui([](const Device& device) {
        device.locked([&] {
            dot_on_front(device, 3, 2);
            // The mirror stands at the back root's origin, so a front pixel (x, y) covers the back
            // pixels from (2x, 2y) to (2x + 1, 2y + 1).
            display_mirror_alloc(device.root(GuiDisplayIdBack));
        });
        std::vector<uint8_t> back = device.frame(GuiDisplayIdBack);
        // The dot at (3, 2) fills (6, 4) to (7, 5). The list takes two opposite corners of that
        // block, then a neighbour on its left, right and lower side, which must stay black.
        for(const auto& [x, y, level] : {std::tuple{6, 4, 0xFF}, {7, 5, 0xFF}, {5, 4, 0}, {8, 5, 0}, {6, 6, 0}}) {
            EXPECT_EQ(back_pixel(back, x, y), level) << x << "," << y;
        }
        // The dot moves: the copy follows within two front refreshes.
        device.locked([&] {
            // Index -1 is the last child. The mirror hangs on the back root, so the dot is still
            // last here; a widget added to the front after it would be moved instead.
            Widget* dot = reinterpret_cast<Widget*>(
                tk_object_get_child(widget_get_object(device.root(GuiDisplayIdFront)), -1));
            widget_set_pos(dot, 10, 2);
        });
        // The mirror redraws at half the front's rate, so it gets extra ticks to catch up before
        // the frame is copied.
        dexi_delay_ms(4 * kGuiTickMs);
        back = device.frame(GuiDisplayIdBack);
        // The old block must be cleared as well as the new one drawn: front x = 10 lands on back x
        // = 20.
        EXPECT_EQ(back_pixel(back, 6, 4), 0);
        EXPECT_EQ(back_pixel(back, 20, 4), 0xFF);
    });
}

TEST_F(MirrorTest, TheCardFramesTheMirrorAndHidesItsTextsWithoutMovingIt) {
    run_gui([](const Device& device) {
        MirrorCard* card = nullptr;
        // Kept outside the lock's body because the pixel checks at the end are placed relative to
        // it.
        TkArea mirror{};
        device.locked([&] {
            dot_on_front(device, 0, 0);
            card = mirror_card_alloc(device.root(GuiDisplayIdBack));
            mirror_card_set_header_text(card, "ACTIVE");
            mirror_card_set_footer_primary_text(card, "Focus");
            mirror_card_set_footer_secondary_text(card, "25 m");
            TkObject* object = widget_get_object(mirror_card_get_base(card));
            // Child 1 of the card is the mirror with its frame; child 0 is the header.
            mirror = tk_object_get_coords(tk_object_get_child(object, 1));
            // 144 is the front's 72 columns doubled, and the 32 below is its 16 rows doubled.
            EXPECT_EQ(tk_area_width(mirror), 144 + 2);  // padding 1 left and right
            EXPECT_EQ(tk_area_height(mirror), 32 + 4);  // padding 2 top and bottom
            mirror_card_set_show_header(card, false);
            mirror_card_set_show_footer(card, false);
            TkArea again = tk_object_get_coords(tk_object_get_child(object, 1));
            // The hidden header must keep its space; if it gave it up, the mirror would move up
            // and y1 would change.
            EXPECT_EQ(again.y1, mirror.y1);
        });
        std::vector<uint8_t> back = device.frame(GuiDisplayIdBack);
        // The front's top-left dot, inside the black frame's padding.
        EXPECT_EQ(back_pixel(back, mirror.x1 + 1, mirror.y1 + 2), 0xFF);
        // The dot is 2 pixels wide after the 1-pixel padding, at x1 + 1 and x1 + 2, so x1 + 3 is
        // the first black column beside it.
        EXPECT_EQ(back_pixel(back, mirror.x1 + 3, mirror.y1 + 2), 0);
    });
}

// The header's indicator pictures as the build ships them, on the card's white: they must show.
TEST_F(MirrorTest, TheHeaderIndicatorsShowOnTheWhiteCard) {
    run_gui([](const Device& device) {
        // Parents come before children, since each folder lies inside the one before it.
        for(const char* folder : {"/ext/apps_assets", "/ext/apps_assets/shared", "/ext/apps_assets/shared/images"}) {
            storage_simply_mkdir(device.storage, folder);
        }
        for(const char* side : {"left", "right"}) {
            const std::string name = std::string("shared/images/active_indicator_") + side + "_28x7.bin";
            std::ifstream in(std::string(ORVEX_ASSET_BUNDLE_DIR) + "/apps_assets/" + name, std::ios::binary);
            // A failed ASSERT returns from this lambda only, so run_gui still closes the GUI
            // record afterwards.
            ASSERT_TRUE(in) << "the build has no " << name;
            write_file(device.storage, ("/ext/apps_assets/" + name).c_str(),
                       std::string(std::istreambuf_iterator<char>(in), {}));
        }
        TkArea indicators[2]{};
        device.locked([&] {
            MirrorCard* card = mirror_card_alloc(device.root(GuiDisplayIdBack));
            mirror_card_set_header_text(card, "ACTIVE");
            TkObject* header = tk_object_get_child(widget_get_object(mirror_card_get_base(card)), 0);
            // The indicators are the header's children 0 and 2, on either side of child 1.
            indicators[0] = tk_object_get_coords(tk_object_get_child(header, 0));
            indicators[1] = tk_object_get_coords(tk_object_get_child(header, 2));
        });
        std::vector<uint8_t> back = device.frame(GuiDisplayIdBack);
        for(const TkArea& area : indicators) {
            // 28 is the width given in the file names, so a placeholder of another size does not
            // pass for the picture.
            ASSERT_EQ(tk_area_width(area), 28);
            int dark = 0;
            // The area's far edges are inclusive: 28 columns run from x1 to x1 + 27, hence <= in
            // both loops.
            for(int y = area.y1; y <= area.y2; y++) {
                for(int x = area.x1; x <= area.x2; x++) dark += back_pixel(back, x, y) < 0x80;
            }
            // The card is white, so pixels below half brightness must come from the picture. More
            // than 20 of its 28 × 7 = 196 pixels have to be dark.
            EXPECT_GT(dark, 20) << "indicator at x " << area.x1 << " does not show on the card";
        }
    });
}

}  // namespace
