// The switch-off screen through the loader: the back panel goes dark while the animation plays on
// the front, and lights again when the screen is told to leave.
#include <gtest/gtest.h>

#include "boot/registry.h"
#include "desktop/tests/device_scene.h"
#include "soft_off/soft_off_app.h"

DEVICE_SCENE_APPS(ORVEX_APPS, ORVEX_APPS_COUNT);
DEVICE_SCENE_APPS(ORVEX_SYSTEM_APPS, ORVEX_SYSTEM_APPS_COUNT,
                  {soft_off_app, "Software Power Off", "soft_off", 2048, OrvexInternalApplicationFlagDefault});
DEVICE_SCENE_NO_SETTINGS_DEBUG_OR_AUTORUN_APPS();

namespace {

using SoftOff = DeviceSceneTest;

TEST_F(SoftOff, TheBackPanelSleepsWhileTheSwitchOffAnimationPlays) {
    DeviceSceneOptions options;
    options.desktop = false;
    run_device([](DeviceScene& scene) {
        install_from_bundle(scene.storage, "soft_off/animations/turn_off_72x16.anim", "/ext/apps_assets");
        dexi_delay_ms(200);
        EXPECT_TRUE(oled_image().lit);
        ASSERT_EQ(loader_start(scene.loader, "soft_off", nullptr, nullptr), LoaderStatusOk);
        dexi_delay_ms(300);
        EXPECT_FALSE(oled_image().lit);
        EXPECT_GT(front_brightness(scene.gui), 0);
        EXPECT_EQ(loader_get_priority(scene.loader), 0u);  // it gave its priority up
        EXPECT_EQ(loader_stop(scene.loader), LoaderStatusOk);
        EXPECT_TRUE(wait_until([&] { return running(scene.loader).empty(); }, 1000));
        dexi_delay_ms(100);
        EXPECT_TRUE(oled_image().lit);
        EXPECT_EQ(front_brightness(scene.gui), 0);
    }, options);
}

}  // namespace
