// The snapshot image on the running GUI: it freezes the front display's frame, blurs it by
// strength / 127 passes of a 3 × 3 box that divides by 9 everywhere, and dims it.
#include <gtest/gtest.h>

#include "gui_modules/snap_image.h"
#include "gui_scenario.h"

namespace {

// A single white dot is drawn on the front display, captured by a snapshot laid over it, and read
// back at the dot and its two right-hand neighbours. The effect is set before the capture in each
// case. Misuse is checked in child processes, because it stops the system.
class SnapImageTest : public GuiScenario {};

TEST_F(SnapImageTest, BlursAndDimsTheCapturedFrame) {
    run_gui([](const Device& device) {
        // One white pixel at (10, 5) on black.
        device.locked([&] {
            Widget* dot = widget_alloc(device.root(GuiDisplayIdFront));
            widget_set_width(dot, 1);
            widget_set_height(dot, 1);
            widget_set_pos(dot, 10, 5);
            widget_set_background_color(dot, Color{0xFF, 0xFF, 0xFF, 0xFF});
        });
        // Waits for a frame with the dot in it, so that the first capture has something to copy.
        device.frame(GuiDisplayIdFront);
        // Passes are counted by whole division: 126 / 127 = 0 leaves the picture sharp, 127 gives
        // one pass and 255 / 127 = 2 gives two. Each pass spreads the dot one pixel further, which
        // is why the third pixel is lit only at 255.
        const struct {
            SnapImageEffect effect;
            uint8_t strength;
            uint32_t at_dot, beside, two_away;  // pixels (10, 5), (11, 5), (12, 5)
        } cases[] = {
            {SnapImageEffectBlur, 0, 0xFFFFFF, 0, 0},
            {SnapImageEffectBlur, 126, 0xFFFFFF, 0, 0},
            {SnapImageEffectBlur, 127, 0x1C1C1C, 0x1C1C1C, 0},          // 255 / 9 = 28
            {SnapImageEffectBlur, 255, 0x1C1C1C, 0x121212, 0x090909},   // 28 × 9 / 9, 28 × 6 / 9, 28 × 3 / 9
            {SnapImageEffectDim, 255, 0, 0, 0},
        };
        for(const auto& c : cases) {
            SnapImage* snap = nullptr;
            device.locked([&] {
                // The top layer lies over the dot, so the pixels read below are the snapshot's and
                // not the live dot's.
                snap = snap_image_alloc(device.root(GuiDisplayIdFront, GuiLayerIdTop));
                snap_image_set_effect(snap, c.effect, c.strength);
                snap_image_capture_display(snap);
            });
            std::vector<uint8_t> frame = device.frame(GuiDisplayIdFront);
            EXPECT_EQ(front_pixel(frame, 10, 5), c.at_dot) << int(c.effect) << " " << int(c.strength);
            EXPECT_EQ(front_pixel(frame, 11, 5), c.beside) << int(c.effect) << " " << int(c.strength);
            EXPECT_EQ(front_pixel(frame, 12, 5), c.two_away) << int(c.effect) << " " << int(c.strength);
            device.locked([&] { snap_image_free(snap); });
            // A frame without the snapshot must be drawn before the next case, or its capture
            // would copy the last case's result.
            device.frame(GuiDisplayIdFront);
        }

        // Dim at about half mixes the white dot halfway to black.
        device.locked([&] {
            SnapImage* snap = snap_image_alloc(device.root(GuiDisplayIdFront, GuiLayerIdTop));
            snap_image_set_effect(snap, SnapImageEffectDim, 128);
            snap_image_capture_display(snap);
        });
        uint32_t dimmed = front_pixel(device.frame(GuiDisplayIdFront), 10, 5);
        // 255 × (255 - 128) / 255 = 127 = 0x7F, with one level of rounding allowed either way. The
        // lowest byte is enough, as the dot is gray.
        EXPECT_GE(dimmed & 0xFF, 0x7Eu);
        EXPECT_LE(dimmed & 0xFF, 0x80u);
    });
}

TEST_F(SnapImageTest, EffectsOnTheGrayBackDisplayAndUnknownEffectsAreFailedChecks) {
    // Without effects the gray display is copied as it is.
    run_gui([](const Device& device) {
        // This run has to end normally, which shows that the stop below comes from the effect and
        // not from the back display alone.
        device.locked([&] { snap_image_capture_display(snap_image_alloc(device.root(GuiDisplayIdBack))); });
    });
    EXPECT_EXIT(run_gui([](const Device& device) {
                    device.locked([&] {
                        SnapImage* snap = snap_image_alloc(device.root(GuiDisplayIdBack));
                        snap_image_set_effect(snap, SnapImageEffectBlur, 200);
                        snap_image_capture_display(snap);
                    });
                }),
                testing::ExitedWithCode(kExitStatusHalt), "");
    EXPECT_EXIT(run_gui([](const Device& device) {
                    device.locked([&] {
                        // The front display does accept effects, so only the unknown value can be
                        // at fault, and no capture is needed to be stopped.
                        snap_image_set_effect(snap_image_alloc(device.root(GuiDisplayIdFront)), SnapImageEffect(2), 1);
                    });
                }),
                testing::ExitedWithCode(kExitStatusHalt), "");
}

}  // namespace
