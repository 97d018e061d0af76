// The status bar on the device's services in virtual time: the battery's charge and "100" while
// the charger reports it full, the USB icon following the cable, and the sound icon following the
// volume.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/audio.h"
#include "boot/registry.h"
#include "desktop/tests/device_scene.h"
#include "gui/widget.h"
#include "status_bar/status_bar.h"
#include "toolkit/label.h"

DEVICE_SCENE_APPS(ORVEX_APPS, ORVEX_APPS_COUNT);
DEVICE_SCENE_APPS(ORVEX_SYSTEM_APPS, ORVEX_SYSTEM_APPS_COUNT);
DEVICE_SCENE_NO_SETTINGS_DEBUG_OR_AUTORUN_APPS();

namespace {

// The image files that run_bar copies onto the device before it starts the bar.
const char* const kImages[] = {"battery_8x18.bin", "battery_charging_4x7.bin", "battery_error_2x9.bin",
                               "ble_8x8.bin",      "sound_off_8x8.bin",        "sound_on_8x8.bin",
                               "usb_8x12.bin",     "wifi_8x8.bin"};

class StatusBar : public DeviceSceneTest {
protected:
    // Runs `body` on a device with sound and status bar but no desktop. The images are installed
    // and the audio service is started before the bar, which uses both. `usb_power` tells whether
    // the cable supplies the device from the start.
    static void run_bar(const std::function<void(DeviceScene&, Audio*)>& body, bool usb_power) {
        DeviceSceneOptions options;
        options.desktop = false;
        options.usb_power = usb_power;
        run_device([&](DeviceScene& scene) {
            for (const char* image : kImages) {
                install_from_bundle(scene.storage, std::string("status_bar/images/") + image, "/ext/apps_assets");
            }
            start_service("AudioSrv", 2048, audio_srv);
            auto* audio = static_cast<Audio*>(dexi_record_open(RECORD_AUDIO));
            start_service("StatusBarSrv", 2048, status_bar_srv);
            // Opened for the wait alone: it returns once the bar has published itself, and the
            // pointer is not needed.
            dexi_record_open(RECORD_STATUS_BAR);
            // Gives the bar time to take in the first states of the services it follows.
            dexi_delay_ms(100);
            body(scene, audio);
        }, options);
    }

    // The column is the only thing on the back display's System layer here.
    static TkObject* column(Gui* gui) {
        return tk_object_get_child(
            widget_get_object(gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdSystem), GuiDisplayIdBack)), 0);
    }

    // Searches the whole column for its label with a list of objects still to visit, so it does
    // not depend on how deep the label sits. The text is copied under the lock, because the bar's
    // thread may change it right afterwards. Without a label the result is empty.
    static std::string charge_text(Gui* gui) {
        gui_lock(gui);
        std::string text;
        std::vector<TkObject*> pending{column(gui)};
        while (!pending.empty()) {
            TkObject* object = pending.back();
            pending.pop_back();
            if (tk_object_is_a(object, &tk_label_class)) text = tk_label_get_text(object);
            for (uint32_t i = 0; i < tk_object_get_child_count(object); ++i) pending.push_back(tk_object_get_child(object, i));
        }
        gui_unlock(gui);
        return text;
    }

    static bool usb_icon_shown(Gui* gui) {
        gui_lock(gui);
        // Counted from 0, the USB icon comes after Bluetooth, Wi-Fi and sound. A change in the
        // column's order has to be followed here.
        const bool shown = !tk_object_has_flag(tk_object_get_child(column(gui), 3), TkFlagHidden);
        gui_unlock(gui);
        return shown;
    }

    // Copies the 160 * 80 = 12800 bytes under the lock, so that later drawing cannot alter a frame
    // kept for comparison.
    static std::vector<uint8_t> back_frame(Gui* gui) {
        gui_lock(gui);
        const uint8_t* frame = gui_display_get_frame_buffer(gui, GuiDisplayIdBack);
        std::vector<uint8_t> copy(frame, frame + 160 * 80);
        gui_unlock(gui);
        return copy;
    }
};

TEST_F(StatusBar, AFullBatteryShowsOneHundredWhateverTheGaugeSaysAndTheUsbIconFollowsTheCable) {
    run_bar([](DeviceScene& scene, Audio*) {
        // The battery must be reported full first, since the test is about what happens after a
        // finished charge.
        ASSERT_TRUE(wait_until([&] { return info_of(scene.power).is_full_charged; }, 20000));
        // A charger that has ended its cycle stays done until the cell falls 200 mV below the charge
        // voltage, while the gauge already reads less than full.
        with_models([] { power_board_battery().set_percent(90); });
        dexi_delay_ms(20000);  // the gauge's filter settles
        const PowerInfo full = info_of(scene.power);
        ASSERT_TRUE(full.is_full_charged);
        // Makes sure the gauge and the full mark disagree; with a gauge at 100 the next check
        // would pass even if the bar ignored the mark.
        ASSERT_LT(full.charge, 100);
        EXPECT_EQ(charge_text(scene.gui), "100");
        EXPECT_TRUE(usb_icon_shown(scene.gui));
        // Without the cable the cycle is over: the gauge's own figure.
        with_models([] { power_board_usb().unplug(); });
        EXPECT_TRUE(wait_until([&] { return !usb_icon_shown(scene.gui); }, 3000));
        // Both sides are read anew at each try, as the charge can move while the bar catches up. A
        // figure fetched once could be out of date by the time the label shows it.
        EXPECT_TRUE(wait_until([&] {
            const PowerInfo info = info_of(scene.power);
            return !info.is_full_charged && charge_text(scene.gui) == std::to_string(info.charge);
        }, 3000)) << charge_text(scene.gui);
        EXPECT_NE(charge_text(scene.gui), "100");
    }, true);
}

// Without a cable there is no full mark to override the gauge, so the label has to show the
// gauge's figure.
TEST_F(StatusBar, TheChargeFollowsTheBatteryOnItsOwn) {
    run_bar([](DeviceScene& scene, Audio*) {
        with_models([] { power_board_battery().set_percent(40); });
        dexi_delay_ms(20000);  // the gauge's filter settles
        const PowerInfo info = info_of(scene.power);
        EXPECT_FALSE(info.is_full_charged);
        // A loose limit instead of exactly 40, because the gauge approaches the new level through
        // its filter. It only has to show that the charge has really dropped.
        EXPECT_LT(info.charge, 60);
        EXPECT_TRUE(wait_until([&] { return charge_text(scene.gui) == std::to_string(info_of(scene.power).charge); }, 3000))
            << charge_text(scene.gui);
        EXPECT_FALSE(usb_icon_shown(scene.gui));
    }, false);
}

TEST_F(StatusBar, TheSoundIconFollowsTheVolume) {
    run_bar([](DeviceScene& scene, Audio* audio) {
        // The reference frame is taken at the starting volume, which must be above zero for the
        // comparisons to hold.
        const std::vector<uint8_t> sound_on = back_frame(scene.gui);
        audio_set_volume(audio, 0.0f);
        dexi_delay_ms(100);
        // Whole frames are compared, so this shows that something changed when the volume went to
        // zero, not which icon did.
        EXPECT_NE(back_frame(scene.gui), sound_on);
        audio_set_volume(audio, 0.5f);
        dexi_delay_ms(100);
        // An identical frame shows that the sound icon came back and that nothing else on the
        // display changed in between.
        EXPECT_EQ(back_frame(scene.gui), sound_on);
    }, true);
}

}  // namespace
