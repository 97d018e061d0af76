// The applications menu of this image on the desktop in virtual time, with the image's own
// application tables: the title with Ok to the list and Back to the title, a list of only the
// applications the image has, a remembered application the image cannot start forgotten in favour
// of the menu, one it can start brought up directly, and the memory cleared by an argument.
#include <gtest/gtest.h>

#include <string>

#include "apps_menu/apps_menu_app.h"
#include "desktop/tests/device_scene.h"

namespace {

constexpr const char* kSettings = STORAGE_APPS_DATA_FOLDER "/apps_menu/settings.json";
constexpr uint32_t kBackWidth = 160;  // the back panel's frame, one byte a pixel

class AppsMenu : public DeviceSceneTest {
protected:
    static void click(CoprocessorButton button) {
        coprocessor()->press_button(button);
        dexi_delay_ms(50);
        coprocessor()->release_button(button);
        dexi_delay_ms(100);
    }

    static bool comes_up(Loader* loader, const char* name) {
        return wait_until([&] { return running(loader) == name; }, 2000);
    }

    static void install_menu_assets(Storage* storage) {
        for (const char* file : {"apps_menu/animations/apps_menu_front_13x13.anim", "apps_menu/images/apps_menu_back_18x18.bin",
                                 "apps_menu/images/clock_front_8x8.bin", "apps_menu/images/clock_back_11x11.bin",
                                 "shared/images/apps_menu_back_12x12.bin", "shared/animations/wave_invitation_72x16.anim"}) {
            install_from_bundle(storage, file, "/ext/apps_assets");
        }
    }

    // A device that was set up (the power-on screen leaves at once) and whose menu remembers
    // `application`.
    static void remember(Storage* storage, const std::string& application) {
        storage_common_mkdir(storage, STORAGE_APPS_DATA_FOLDER);
        storage_common_mkdir(storage, STORAGE_APPS_DATA_FOLDER "/power_on");
        write_file(storage, STORAGE_APPS_DATA_FOLDER "/power_on/done.txt", "");
        storage_common_mkdir(storage, STORAGE_APPS_DATA_FOLDER "/apps_menu");
        write_file(storage, kSettings,
                   "{\"version\": 1, \"values\": {\"active_application\": \"" + application + "\"}}");
    }

    // How many pixels of the last back frame are lit, in rows [from, to).
    static int back_lit(Gui* gui, uint32_t from, uint32_t to) {
        gui_lock(gui);
        const uint8_t* frame = gui_display_get_frame_buffer(gui, GuiDisplayIdBack);
        int lit = 0;
        for (uint32_t i = from * kBackWidth; i < to * kBackWidth; ++i) lit += frame[i] > 64;
        gui_unlock(gui);
        return lit;
    }
};

TEST_F(AppsMenu, ARememberedApplicationTheImageLacksGivesWayToTheMenu) {
    run_device([](DeviceScene& scene) {
        install_menu_assets(scene.storage);
        remember(scene.storage, "stopwatch");  // kept by an image that offered a stopwatch
        coprocessor()->set_switch_position(InputSwitchPositionApps);
        ASSERT_TRUE(comes_up(scene.loader, "AppsMenu"));
        dexi_delay_ms(1000);
        EXPECT_EQ(running(scene.loader), "AppsMenu");
        const std::string log = firmware_test_log();
        EXPECT_EQ(log.find("not found"), std::string::npos) << log;
        EXPECT_EQ(log.find("Starting Message"), std::string::npos) << log;
        EXPECT_NE(log.find("Forgetting \"stopwatch\": not in this image"), std::string::npos) << log;
        EXPECT_EQ(read_file(scene.storage, kSettings).find("stopwatch"), std::string::npos);
        // The title: "APPS" beside its icon on both displays.
        EXPECT_GT(front_brightness(scene.gui), 0);
        EXPECT_GT(back_lit(scene.gui, 28, 52), 50);

        // The list (choosing its entries is the clock's own test): the navigation bar "APPS".
        click(CoprocessorButton::Back);  // nothing on the title
        EXPECT_EQ(running(scene.loader), "AppsMenu");
        click(CoprocessorButton::Ok);
        dexi_delay_ms(300);
        const int title_rows = back_lit(scene.gui, 28, 52);
        EXPECT_EQ(running(scene.loader), "AppsMenu");
        EXPECT_GT(back_lit(scene.gui, 0, 20), 20);
        click(CoprocessorButton::Back);             // the title again
        dexi_delay_ms(300);
        EXPECT_NE(back_lit(scene.gui, 28, 52), title_rows);
        EXPECT_EQ(running(scene.loader), "AppsMenu");
    });
}

TEST_F(AppsMenu, AnArgumentClearsTheMemoryAndARememberedApplicationTheImageHasComesUpDirectly) {
    run_device([](DeviceScene& scene) {
        install_menu_assets(scene.storage);
        remember(scene.storage, "kuvo");
        // Started with an argument (back from the remembered application), the menu forgets and stays.
        EXPECT_TRUE(desktop_replace_current_app(scene.desktop, "apps_menu", "back"));
        ASSERT_TRUE(comes_up(scene.loader, "AppsMenu"));
        dexi_delay_ms(300);
        EXPECT_EQ(running(scene.loader), "AppsMenu");
        EXPECT_EQ(read_file(scene.storage, kSettings).find("kuvo"), std::string::npos);

        remember(scene.storage, "kuvo");
        coprocessor()->set_switch_position(InputSwitchPositionApps);
        ASSERT_TRUE(comes_up(scene.loader, "Kuvo"));
        EXPECT_NE(firmware_test_log().find("Starting application 'kuvo' with args '-s'"), std::string::npos)
            << firmware_test_log();
    });
}

}  // namespace
