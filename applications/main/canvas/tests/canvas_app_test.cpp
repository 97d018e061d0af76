// The canvas application on the device's screen services in virtual time, started by the loader
// and driven through its record as the display API drives it: lifetimes, updates in place,
// owners, the mirror of the front on the back, placement, clears, Back and the end.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "canvas/canvas_app.h"
#include "desktop/tests/device_scene.h"
#include "dexi_hal/rtc.h"

// Drives the real canvas application through its record and judges it by what reaches the
// displays. Each test runs inside run_canvas, which prepares the scene, the clock and an image
// file, and calls start before its first drawing. A Drawing builds the elements, show and clear
// send them while holding the record for just that call, and lit and placed read back pixels and
// positions. Ends are checked with ended, which needs the record to be let go first.
DEVICE_SCENE_APPS(ORVEX_APPS, ORVEX_APPS_COUNT, {canvas_app, "Canvas", "canvas", 2048, OrvexInternalApplicationFlagDefault});
DEVICE_SCENE_APPS(ORVEX_SYSTEM_APPS, ORVEX_SYSTEM_APPS_COUNT);
DEVICE_SCENE_NO_SETTINGS_DEBUG_OR_AUTORUN_APPS();

namespace {

constexpr uint64_t kNow = 1767225600;  // 2026-01-01, UTC
constexpr const char* kHouse = "/ext/apps_assets/matter_settings/images/house_front_8x8.bin";

// Elements as the display API builds them; each owns its texts.
struct Drawing {
    // The canvas copies what it is sent, so a Drawing may be destroyed or sent again after show
    // returns.
    CanvasElements* elements = canvas_elements_alloc();
    ~Drawing() { canvas_elements_free(elements); }

    // The reference is good until the array grows, which first happens on the fifth element.
    CanvasElement& add(const char* id, CanvasElementType type) {
        CanvasElement* element = canvas_elements_append(elements);
        element->id = strdup(id);
        element->type = type;
        // White, because an appended element is all zero and lit counts only pixels with a channel
        // above zero.
        element->color = Color{0xFF, 0xFF, 0xFF, 0xFF};
        return *element;
    }
    CanvasElement& text(const char* id, const char* text, GuiFont font = GuiFontBf5x7) {
        CanvasElement& element = add(id, CanvasElementTypeText);
        element.text = strdup(text);
        element.font = font;
        return element;
    }
    CanvasElement& image(const char* id, const char* path = kHouse) {
        CanvasElement& element = add(id, CanvasElementTypeImage);
        element.file_path = strdup(path);
        return element;
    }
};

class CanvasApplication : public DeviceSceneTest {
protected:
    static void run_canvas(const std::function<void(DeviceScene&)>& body) {
        DeviceSceneOptions options;
        options.desktop = false;
        options.mask_on_card = false;
        run_device([&](DeviceScene& scene) {
            // A fixed start for the RTC, from which the tests work out their `display_until`
            // values.
            dexi_hal_rtc_set_timestamp_ms(kNow * 1000);
            // The image has to be on the storage before a test draws it.
            install_from_bundle(scene.storage, "matter_settings/images/house_front_8x8.bin", "/ext/apps_assets");
            body(scene);
        }, options);
    }

    static void start(DeviceScene& scene) {
        ASSERT_EQ(loader_start(scene.loader, "canvas", nullptr, nullptr), LoaderStatusOk);
        // The loader's answer does not mean the application is ready; the canvas can be used once
        // its record exists.
        ASSERT_TRUE(wait_until([] { return dexi_record_exists(RECORD_CANVAS); }));
    }

    static bool show(const char* app_id, uint32_t priority, const Drawing& drawing) {
        // Opened for one call only. A record kept open would stop the application from ending.
        auto* canvas = static_cast<CanvasApp*>(dexi_record_open(RECORD_CANVAS));
        const bool shown = canvas_show_elements(canvas, app_id, priority, drawing.elements);
        dexi_record_close(RECORD_CANVAS);
        return shown;
    }

    static bool clear(const char* app_id) {
        auto* canvas = static_cast<CanvasApp*>(dexi_record_open(RECORD_CANVAS));
        const bool cleared = canvas_delete_elements(canvas, app_id);
        dexi_record_close(RECORD_CANVAS);
        return cleared;
    }

    static bool ended(Loader* loader) {
        // Both conditions matter: the record disappears before canvas_app has returned.
        return wait_until([&] { return running(loader).empty() && !dexi_record_exists(RECORD_CANVAS); }, 1000);
    }

    // Lit pixels of a display's last frame (any colour channel above zero).
    static int lit(Gui* gui, GuiDisplayId display) {
        // Gives the GUI time to draw the latest change. This is device time too, so each call uses
        // up a little of the lifetimes under test.
        dexi_delay_ms(4 * kGuiTickMs);
        gui_lock(gui);
        const uint8_t* frame = gui_display_get_frame_buffer(gui, display);
        // The front has three bytes per pixel and the back one, hence the step; a pixel with
        // several channels lit counts once.
        const size_t size = display == GuiDisplayIdFront ? kGuiFrontBufferSize : 160 * 80;
        const size_t step = display == GuiDisplayIdFront ? 3 : 1;
        int count = 0;
        for (size_t i = 0; i < size; i += step) {
            bool on = false;
            for (size_t c = 0; c < step; c++) on |= frame[i + c] != 0;
            count += on;
        }
        gui_unlock(gui);
        return count;
    }

    // Where the display's n-th canvas object sits on its Main layer, in display pixels.
    static TkArea placed(Gui* gui, GuiDisplayId display, int index = -1) {
        gui_lock(gui);
        TkObject* root = widget_get_object(gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), display));
        // Brings the layout up to date, so that the coordinates read below include the latest
        // changes.
        tk_display_update_layout(root->display);
        TkArea area = tk_object_get_coords(tk_object_get_child(root, index));
        gui_unlock(gui);
        return area;
    }
};

TEST_F(CanvasApplication, ALabelGoesWithItsLifetimeAndTheApplicationEndsWithIt) {
    run_canvas([](DeviceScene& scene) {
        start(scene);
        Drawing drawing;
        drawing.text("t", "HELLO").timeout = 5;
        ASSERT_TRUE(show("clock", 50, drawing));
        EXPECT_EQ(loader_get_priority(scene.loader), 50u);
        EXPECT_GT(lit(scene.gui, GuiDisplayIdFront), 0);
        // With the short waits inside lit this stays below 5000 ms; the 300 ms that follow go past
        // it.
        dexi_delay_ms(4800);
        EXPECT_GT(lit(scene.gui, GuiDisplayIdFront), 0) << "gone before its five seconds";
        dexi_delay_ms(300);
        // The label was the only element, so its expiry also ends the application.
        EXPECT_TRUE(ended(scene.loader));
        EXPECT_EQ(lit(scene.gui, GuiDisplayIdFront), 0);
    });
}

TEST_F(CanvasApplication, TheSameIdUpdatesInPlaceAndRestartsItsLifetimeButCannotChangeItsType) {
    run_canvas([](DeviceScene& scene) {
        start(scene);
        Drawing first;
        first.text("t", "A").timeout = 5;
        // Has no lifetime, so it keeps the application running after "t" has gone.
        first.text("keep", "K").x = 40;
        ASSERT_TRUE(show("clock", 50, first));
        const int one_letter = lit(scene.gui, GuiDisplayIdFront);
        dexi_delay_ms(3000);
        Drawing again;
        again.text("t", "AAAA").timeout = 5;
        ASSERT_TRUE(show("clock", 50, again));
        const int four_letters = lit(scene.gui, GuiDisplayIdFront);
        EXPECT_GT(four_letters, one_letter);
        // Another type under the same id fails; the label stays as it was, the later element is not
        // applied.
        Drawing retyped;
        retyped.image("t");
        retyped.text("later", "L").x = 60;
        // Refused at its first element, before anything is changed, so the timer of "t" keeps
        // running from the second drawing.
        EXPECT_FALSE(show("clock", 50, retyped));
        EXPECT_EQ(lit(scene.gui, GuiDisplayIdFront), four_letters);
        dexi_delay_ms(3000);  // 6 s after the first drawing, 3 s after the second
        EXPECT_EQ(lit(scene.gui, GuiDisplayIdFront), four_letters);
        // Together with the 3000 ms before, 5200 ms after the second drawing and so past its
        // lifetime of 5 s.
        dexi_delay_ms(2200);
        EXPECT_LT(lit(scene.gui, GuiDisplayIdFront), four_letters);  // "t" gone, "keep" stays
        EXPECT_GT(lit(scene.gui, GuiDisplayIdFront), 0);
        // A past "display_until" removes the element at once.
        Drawing past;
        past.text("keep", "K").display_until = int64_t(dexi_hal_rtc_get_timestamp()) - 10;
        // True although nothing is shown: an expired element counts as applied. It was the last
        // widget, so the application ends.
        EXPECT_TRUE(show("clock", 50, past));
        EXPECT_TRUE(ended(scene.loader));
    });
}

TEST_F(CanvasApplication, TheMirrorShowsTheFrontOnTheBackUntilSomethingIsDrawnThere) {
    run_canvas([](DeviceScene& scene) {
        start(scene);
        Drawing front;
        front.image("house").align = AlignTopLeft;
        ASSERT_TRUE(show("clock", 50, front));
        const int on_front = lit(scene.gui, GuiDisplayIdFront);
        ASSERT_GT(on_front, 0);
        EXPECT_EQ(lit(scene.gui, GuiDisplayIdBack), 4 * on_front);  // each pixel a 2 × 2 block
        Drawing back;
        back.text("b", "B").display = GuiDisplayIdBack;
        ASSERT_TRUE(show("clock", 50, back));
        // The mirror is hidden now and only the letter is lit, fewer pixels than the enlarged
        // image had.
        const int with_back = lit(scene.gui, GuiDisplayIdBack);
        EXPECT_GT(with_back, 0);
        EXPECT_LT(with_back, 4 * on_front);
        // The back element moves to the front: made again there, and the mirror returns.
        Drawing moved;
        // No display is named, and the zeroed field means the front.
        moved.text("b", "B").x = 50;
        ASSERT_TRUE(show("clock", 50, moved));
        EXPECT_EQ(lit(scene.gui, GuiDisplayIdBack), 4 * lit(scene.gui, GuiDisplayIdFront));
        EXPECT_GT(lit(scene.gui, GuiDisplayIdFront), on_front);
    });
}

TEST_F(CanvasApplication, AnotherProgramReplacesEveryElementOfTheFirst) {
    run_canvas([](DeviceScene& scene) {
        start(scene);
        Drawing first;
        first.image("house");
        first.text("b", "BACK").display = GuiDisplayIdBack;
        ASSERT_TRUE(show("first", 50, first));
        Drawing second;
        second.text("x", "X").x = 60;
        // A new name takes the canvas over, removing the image and the text on the back in the
        // same request.
        ASSERT_TRUE(show("second", 60, second));
        EXPECT_EQ(loader_get_priority(scene.loader), 60u);
        const int only_x = lit(scene.gui, GuiDisplayIdFront);
        EXPECT_GT(only_x, 0);
        // Four lit pixels for each one on the front shows that the mirror is back and "BACK" is
        // gone.
        EXPECT_EQ(lit(scene.gui, GuiDisplayIdBack), 4 * only_x);  // nothing left on the back
        // A second drawing of the owner naming one id leaves its others.
        Drawing more;
        more.text("y", "Y").x = 10;
        ASSERT_TRUE(show("second", 60, more));
        // "x" was not named again and is still lit beside "y".
        EXPECT_GT(lit(scene.gui, GuiDisplayIdFront), only_x);
    });
}

TEST_F(CanvasApplication, PlacementPutsTheAnchorOnTheElementsMatchingPoint) {
    run_canvas([](DeviceScene& scene) {
        start(scene);
        // Edges are inclusive pixels: the 8 by 8 image centred on (36, 8) covers 32 to 39 and 4 to
        // 11. On the back the area is 148 wide, so an image at its right edge ends at 147. The big
        // digit at the bottom ends at 17, two below the last row, 15, and at the top it starts at
        // -2.
        struct Case {
            const char* name;
            GuiDisplayId display;
            Align align;
            int16_t x, y;
            bool big_text;
            int32_t x1, y1, x2, y2;  // -1: not checked
        } cases[] = {
            {"image centred on the front", GuiDisplayIdFront, AlignCenter, 36, 8, false, 32, 4, 39, 11},
            {"image at the front's bottom right", GuiDisplayIdFront, AlignBottomRight, 72, 16, false, -1, -1, 71, 15},
            {"image right against the status bar", GuiDisplayIdBack, AlignRightMid, 148, 40, false, -1, 36, 147, 43},
            {"image centred left of the status bar", GuiDisplayIdBack, AlignCenter, 74, 40, false, 70, 36, 77, 43},
            {"big text at the bottom, 2 pixels lower", GuiDisplayIdFront, AlignBottomLeft, 0, 16, true, 0, -1, -1, 17},
            {"big text at the top, 2 pixels higher", GuiDisplayIdFront, AlignTopLeft, 0, 0, true, 0, -2, -1, -1},
        };
        for (const Case& c : cases) {
            Drawing drawing;
            CanvasElement& element = c.big_text ? drawing.text("e", "8", GuiFontBf7x10) : drawing.image("e");
            element.display = c.display;
            element.align = c.align;
            element.x = c.x;
            element.y = c.y;
            ASSERT_TRUE(show(c.name, 50, drawing)) << c.name;  // a new program each time: a fresh widget
            const TkArea area = placed(scene.gui, c.display);
            if (c.x1 >= 0) {
                EXPECT_EQ(area.x1, c.x1) << c.name;
            }
            // Compared with -1 and not with zero, because -2 is a real expected value here.
            if (c.y1 != -1) {
                EXPECT_EQ(area.y1, c.y1) << c.name;
            }
            if (c.x2 >= 0) {
                EXPECT_EQ(area.x2, c.x2) << c.name;
            }
            if (c.y2 >= 0) {
                EXPECT_EQ(area.y2, c.y2) << c.name;
            }
        }
    });
}

TEST_F(CanvasApplication, OnlyTheOwnersClearEndsTheApplicationAndResetsThePriority) {
    run_canvas([](DeviceScene& scene) {
        start(scene);
        Drawing drawing;
        drawing.text("t", "HI");
        ASSERT_TRUE(show("owner", 70, drawing));
        // Neither the widget nor the priority may change for a program that is not the owner.
        EXPECT_FALSE(clear("stranger"));
        EXPECT_GT(lit(scene.gui, GuiDisplayIdFront), 0);
        EXPECT_EQ(loader_get_priority(scene.loader), 70u);
        // Held open across the priority check, so the application cannot have ended yet and the 0
        // must come from the clear itself.
        auto* canvas = static_cast<CanvasApp*>(dexi_record_open(RECORD_CANVAS));
        EXPECT_TRUE(canvas_delete_elements(canvas, "owner"));
        EXPECT_EQ(loader_get_priority(scene.loader), 0u);
        dexi_record_close(RECORD_CANVAS);
        EXPECT_TRUE(ended(scene.loader));
    });
}

// Back while a caller holds "CANVAS": the caller's request is answered at once, with false, and
// the application ends as soon as the caller lets go, whether the request comes before the
// application reached its end or after.
TEST_F(CanvasApplication, BackWhileACallerHoldsTheRecordNeverHangsEitherThread) {
    for (uint32_t held_ms : {30u, 200u}) {
        run_canvas([&](DeviceScene& scene) {
            start(scene);
            Drawing drawing;
            drawing.text("t", "HI");
            ASSERT_TRUE(show("clock", 50, drawing));
            auto* canvas = static_cast<CanvasApp*>(dexi_record_open(RECORD_CANVAS));
            // Pressed for 50 ms and released, which makes the short press that on_input reacts to.
            coprocessor()->press_button(CoprocessorButton::Back);
            dexi_delay_ms(50);
            coprocessor()->release_button(CoprocessorButton::Back);
            // The loop has stopped; the request comes while the end retries, early or late.
            dexi_delay_ms(held_ms);
            const uint32_t asked = dexi_get_tick();
            // Refused although "clock" is the owner: a stopped canvas takes no more drawings.
            EXPECT_FALSE(canvas_show_elements(canvas, "clock", 50, drawing.elements)) << held_ms;
            // Measures that the call comes back at once and does not wait for the application's
            // end.
            EXPECT_LT(dexi_get_tick() - asked, 20u) << held_ms;
            EXPECT_TRUE(canvas_has_ended(canvas));
            // Null would clear for anyone while the canvas runs; after the end it is refused like
            // the rest.
            EXPECT_FALSE(canvas_delete_elements(canvas, nullptr));
            // Only now can the application destroy its record and finish.
            dexi_record_close(RECORD_CANVAS);
            EXPECT_TRUE(ended(scene.loader)) << held_ms;
        });
    }
}

TEST_F(CanvasApplication, ALifetimeBeyondThirtyTwoBitMillisecondsStillShowsHoursLater) {
    run_canvas([](DeviceScene& scene) {
        start(scene);
        Drawing drawing;
        drawing.text("long", "L").timeout = 5000000;  // 5e9 ms
        // Cut to 32 bits this would be gone after 704 ms, before the first check at 2000 ms.
        drawing.text("just over", "J").timeout = 4294968;  // 704 ms past 2^32 ms
        CanvasElement& until = drawing.text("until", "U");
        until.x = 20;
        // Reaches 4,500,000,000 ms by way of the clock, so the second branch of lifetime_ms is
        // covered as well.
        until.display_until = int64_t(dexi_hal_rtc_get_timestamp()) + 4500000;
        ASSERT_TRUE(show("clock", 50, drawing));
        const int all = lit(scene.gui, GuiDisplayIdFront);
        dexi_delay_ms(2000);
        EXPECT_EQ(lit(scene.gui, GuiDisplayIdFront), all);
        dexi_delay_ms(23u * 3600 * 1000);  // the scenario may last one day of device time
        // An unchanged count means that none of the three has expired; losing one would leave
        // fewer pixels lit.
        EXPECT_EQ(lit(scene.gui, GuiDisplayIdFront), all);
        EXPECT_FALSE(running(scene.loader).empty());
    });
}

}  // namespace
