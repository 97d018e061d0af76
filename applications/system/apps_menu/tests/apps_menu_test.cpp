// The applications menu on the desktop in virtual time: from the title to the list with Ok, the
// chosen application remembered and started directly the next time, and forgotten when the menu
// is started with an argument.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps_menu/apps_menu_app.h"
#include "boot/registry.h"
#include "desktop/tests/device_scene.h"
#include "dexi/core/event_loop.h"

namespace {

std::vector<std::string> g_started;

// Notes its start and runs until it is told to leave.
int32_t plain_app(void* args) {
    g_started.push_back(std::string(dexi_thread_get_name(dexi_thread_get_current_id())) + " " +
                        (args ? static_cast<const char*>(args) : "-"));
    DexiEventLoop* loop = dexi_event_loop_alloc();
    dexi_event_loop_run(loop);
    dexi_event_loop_free(loop);
    return 0;
}

}  // namespace

DEVICE_SCENE_APPS(ORVEX_APPS, ORVEX_APPS_COUNT,
                  {plain_app, "Kuvo", "kuvo", 2048, OrvexInternalApplicationFlagDefault},
                  {plain_app, "Clock", "clock", 2048, OrvexInternalApplicationFlagDefault});
DEVICE_SCENE_APPS(ORVEX_SYSTEM_APPS, ORVEX_SYSTEM_APPS_COUNT,
                  {apps_menu_app, "AppsMenu", "apps_menu", 2048, OrvexInternalApplicationFlagDefault},
                  {plain_app, "Power On", "power_on", 2048, OrvexInternalApplicationFlagDefault});
DEVICE_SCENE_NO_SETTINGS_DEBUG_OR_AUTORUN_APPS();

namespace {

class AppsMenu : public DeviceSceneTest {
protected:
    void SetUp() override {
        DeviceSceneTest::SetUp();
        g_started.clear();
    }

    static void click(CoprocessorButton button) {
        coprocessor()->press_button(button);
        dexi_delay_ms(50);
        coprocessor()->release_button(button);
        dexi_delay_ms(100);
    }

    static bool comes_up(Loader* loader, const char* name) {
        return wait_until([&] { return running(loader) == name; }, 2000);
    }
};

TEST_F(AppsMenu, TheChosenApplicationIsRememberedUntilTheMenuIsStartedWithAnArgument) {
    run_device([](DeviceScene& scene) {
        for (const char* file : {"animations/apps_menu_front_13x13.anim", "images/apps_menu_back_18x18.bin"}) {
            install_from_bundle(scene.storage, std::string("apps_menu/") + file, "/ext/apps_assets");
        }
        coprocessor()->set_switch_position(InputSwitchPositionApps);
        ASSERT_TRUE(comes_up(scene.loader, "AppsMenu"));
        dexi_delay_ms(500);
        click(CoprocessorButton::Back);  // nothing on the title
        EXPECT_EQ(running(scene.loader), "AppsMenu");
        click(CoprocessorButton::Ok);    // the list
        click(CoprocessorButton::Back);  // the title again
        click(CoprocessorButton::Start);
        click(CoprocessorButton::Ok);    // "Clock"
        ASSERT_TRUE(comes_up(scene.loader, "Clock"));

        // Back on Apps later: the clock comes straight back, told so by "-s".
        coprocessor()->set_switch_position(InputSwitchPositionKuvo);
        ASSERT_TRUE(comes_up(scene.loader, "Kuvo"));
        coprocessor()->set_switch_position(InputSwitchPositionApps);
        ASSERT_TRUE(wait_until([] { return !g_started.empty() && g_started.back() == "Clock -s"; }, 2000));

        // Started with an argument, the menu forgets and stays.
        EXPECT_TRUE(desktop_replace_current_app(scene.desktop, "apps_menu", "back"));
        ASSERT_TRUE(comes_up(scene.loader, "AppsMenu"));
        dexi_delay_ms(300);
        EXPECT_EQ(running(scene.loader), "AppsMenu");
        EXPECT_EQ(read_file(scene.storage, STORAGE_APPS_DATA_FOLDER "/apps_menu/settings.json").find("clock"),
                  std::string::npos);
        EXPECT_EQ(g_started, (std::vector<std::string>{"Power On -", "Clock -", "Kuvo -", "Clock -s"}));
    });
}

}  // namespace
