// The switch-off screen through the loader: the back panel goes dark while the animation plays on
// the front, and lights again when the screen is told to leave.
#include <gtest/gtest.h>

#include "boot/registry.h"
#include "desktop/tests/device_scene.h"
#include "soft_off/soft_off_app.h"

const OrvexInternalApplication ORVEX_APPS[] = {};
const size_t ORVEX_APPS_COUNT = 0;
const OrvexInternalApplication ORVEX_SYSTEM_APPS[] = {
    {soft_off_app, "Software Power Off", "soft_off", 2048, OrvexInternalApplicationFlagDefault},
};
const size_t ORVEX_SYSTEM_APPS_COUNT = 1;
const OrvexInternalApplication ORVEX_SETTINGS_APPS[] = {};
const size_t ORVEX_SETTINGS_APPS_COUNT = 0;
const OrvexInternalApplication ORVEX_DEBUG_APPS[] = {};
const size_t ORVEX_DEBUG_APPS_COUNT = 0;
const char ORVEX_AUTORUN_APP_NAME[] = "";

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
