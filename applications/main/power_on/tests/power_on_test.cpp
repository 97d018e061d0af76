// The power-on screen on the device's services in virtual time, started and stopped through the
// loader as the desktop does: the quiet start of a set-up device, "Starting..." when the system is
// slow, the unboxing on a new device with its confirmation, the switch-off by a long Back or after
// 15 minutes, and the marker written before a switch-off that meets a confirmation.
#include <gtest/gtest.h>

#include <string>

#include "boot/registry.h"
#include "desktop/tests/device_scene.h"
#include "kernel/exit_status.h"
#include "power_on/power_on_app.h"

DEVICE_SCENE_APPS(ORVEX_APPS, ORVEX_APPS_COUNT);
DEVICE_SCENE_APPS(ORVEX_SYSTEM_APPS, ORVEX_SYSTEM_APPS_COUNT,
                  {power_on_app, "Power On", "power_on", 2048, OrvexInternalApplicationFlagDefault});
DEVICE_SCENE_NO_SETTINGS_DEBUG_OR_AUTORUN_APPS();

namespace {

constexpr const char* kMarker = STORAGE_APPS_DATA_FOLDER "/power_on/done.txt";

class PowerOn : public DeviceSceneTest {
protected:
    // The power-on screen on a card with its animations, without the desktop: the test is the one
    // that tells it to leave.
    static void run_screen(const std::function<void(DeviceScene&)>& body, bool usb_power = true) {
        DeviceSceneOptions options;
        options.desktop = false;
        options.usb_power = usb_power;
        run_device([&](DeviceScene& scene) {
            install_from_bundle(scene.storage, "resources/power_on/animations/front_power_on_72x16.anim", "/bkp/recovery");
            install_from_bundle(scene.storage, "resources/power_on/animations/back_power_on_148x80.anim", "/bkp/recovery");
            ASSERT_EQ(loader_start(scene.loader, "power_on", nullptr, nullptr), LoaderStatusOk);
            body(scene);
        }, options);
    }

    static void set_up_before(Storage* storage) {
        storage_common_mkdir(storage, STORAGE_APPS_DATA_FOLDER);
        storage_common_mkdir(storage, STORAGE_APPS_DATA_FOLDER "/power_on");
        write_file(storage, kMarker, "");
    }

    static void click(CoprocessorButton button, uint32_t hold_ms = 50) {
        coprocessor()->press_button(button);
        dexi_delay_ms(hold_ms);
        coprocessor()->release_button(button);
        dexi_delay_ms(50);
    }

    static bool ended(Loader* loader) { return wait_until([&] { return running(loader).empty(); }, 1000); }

    // The screen thread, to raise its flags as its own sources would.
    static DexiThreadId screen_thread() {
        DexiThreadList* list = dexi_thread_list_alloc();
        dexi_thread_enumerate(list);
        DexiThreadId id = nullptr;
        for (size_t i = 0; i < dexi_thread_list_size(list); ++i) {
            if (std::string(dexi_thread_list_get_at(list, i)->name) == "Power On") id = dexi_thread_list_get_at(list, i)->thread;
        }
        dexi_thread_list_free(list);
        return id;
    }
};

TEST_F(PowerOn, ASetUpDeviceReadyWithinHalfASecondShowsNothing) {
    run_screen([](DeviceScene& scene) {
        set_up_before(scene.storage);
        dexi_delay_ms(300);
        EXPECT_EQ(loader_stop(scene.loader), LoaderStatusOk);
        EXPECT_TRUE(ended(scene.loader));
        EXPECT_EQ(front_brightness(scene.gui), 0);
    });
}

TEST_F(PowerOn, ASlowStartShowsStartingUntilTheExitSignal) {
    run_screen([](DeviceScene& scene) {
        set_up_before(scene.storage);
        dexi_delay_ms(700);
        EXPECT_GT(front_brightness(scene.gui), 0);  // "Starting..."
        EXPECT_EQ(loader_stop(scene.loader), LoaderStatusOk);
        EXPECT_TRUE(ended(scene.loader));
        dexi_delay_ms(50);
        EXPECT_EQ(front_brightness(scene.gui), 0);
    });
}

TEST_F(PowerOn, ANewDeviceKeepsTheUnboxingUntilStartAndIsSetUpAfterwards) {
    run_screen([](DeviceScene& scene) {
        EXPECT_EQ(loader_stop(scene.loader), LoaderStatusOk);
        dexi_delay_ms(500);
        EXPECT_EQ(running(scene.loader), "Power On");  // the exit signal does not end the unboxing
        EXPECT_GT(front_brightness(scene.gui), 0);
        click(CoprocessorButton::Back);  // a short Back does nothing
        click(CoprocessorButton::Ok);
        EXPECT_EQ(running(scene.loader), "Power On");
        EXPECT_FALSE(storage_file_exists(scene.storage, kMarker));
        click(CoprocessorButton::Start);
        EXPECT_TRUE(ended(scene.loader));
        EXPECT_TRUE(storage_file_exists(scene.storage, kMarker));
        // The next boot skips the animation.
        ASSERT_EQ(loader_start(scene.loader, "power_on", nullptr, nullptr), LoaderStatusOk);
        dexi_delay_ms(100);
        EXPECT_EQ(loader_stop(scene.loader), LoaderStatusOk);
        EXPECT_TRUE(ended(scene.loader));
    });
}

TEST_F(PowerOn, ALongBackOnPowerFromUsbCannotSwitchOffAndLeavesTheDeviceNew) {
    run_screen([](DeviceScene& scene) {
        loader_stop(scene.loader);
        dexi_delay_ms(200);
        click(CoprocessorButton::Back, 500);
        EXPECT_TRUE(ended(scene.loader));
        EXPECT_FALSE(storage_file_exists(scene.storage, kMarker));
    });
    EXPECT_NE(firmware_test_log().find("Switch-off refused while USB power is present"), std::string::npos);
}

using PowerOnDeathTest = PowerOn;

TEST_F(PowerOnDeathTest, ALongBackSwitchesTheDeviceOff) {
    EXPECT_EXIT(run_screen([](DeviceScene& scene) {
        loader_stop(scene.loader);
        dexi_delay_ms(200);
        click(CoprocessorButton::Back, 500);
        dexi_delay_ms(1000);
    }, false), testing::ExitedWithCode(kExitStatusPowerOff), "");
}

TEST_F(PowerOnDeathTest, LeftAloneTheDeviceSwitchesOffAfterFifteenMinutesWithoutTheMarker) {
    EXPECT_EXIT(run_screen([](DeviceScene& scene) {
        loader_stop(scene.loader);
        dexi_delay_ms(kPowerOnBackToTransportMs - 1000);
        if (running(scene.loader) != "Power On") _exit(1);  // still waiting a second before
        dexi_delay_ms(5000);
    }, false), testing::ExitedWithCode(kExitStatusPowerOff), "");
    run([](Storage* storage) { EXPECT_FALSE(storage_file_exists(storage, kMarker)); });
}

TEST_F(PowerOnDeathTest, AConfirmationThatMeetsTheSwitchOffIsWrittenFirst) {
    EXPECT_EXIT(run_screen([](DeviceScene& scene) {
        loader_stop(scene.loader);
        dexi_delay_ms(200);
        // Both arrive before the screen's thread runs again.
        dexi_thread_set_current_priority(DexiThreadPriorityHighest);
        dexi_thread_flags_set(screen_thread(), 1 | 2);
        dexi_thread_set_current_priority(DexiThreadPriorityNormal);
        dexi_delay_ms(1000);
    }, false), testing::ExitedWithCode(kExitStatusPowerOff), "");
    run([](Storage* storage) { EXPECT_TRUE(storage_file_exists(storage, kMarker)); });
}

}  // namespace
