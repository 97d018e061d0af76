// Test scene for the desktop and the system screens: the device's services that decide what is
// on the screen (storage, both displays on their panel models, the co-processor link with input,
// power on its models, the GUI, the loader and, optionally, the desktop) running in virtual time.
// Applications come from the test program's own registry tables.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "back_display/back_display.h"
#include "boot/registry.h"
#include "desktop/desktop.h"
#include "dexi/core/record.h"
#include "dexi/core/thread.h"
#include "front_display/front_display.h"
#include "gui/gui.h"
#include "input/input.h"
#include "intercom/tests/intercom_fixture.h"
#include "kernel/machine.h"
#include "loader/loader.h"
#include "models/led_matrix/led_matrix.h"
#include "models/oled/ssd1320.h"
#include "power/tests/power_fixture.h"
#include "storage/tests/storage_fixture.h"

// One of the registry tables a test program defines (boot/registry.h): `table` holds the entries
// given, none for an empty table, and `count` follows from them.
#define DEVICE_SCENE_APPS(table, count, ...)                    \
    const OrvexInternalApplication table[] = {__VA_ARGS__}; \
    const size_t count = sizeof(table) / sizeof(OrvexInternalApplication)

// The rest of the tables for a test without settings or debug applications that starts nothing at
// boot.
#define DEVICE_SCENE_NO_SETTINGS_DEBUG_OR_AUTORUN_APPS()                 \
    DEVICE_SCENE_APPS(ORVEX_SETTINGS_APPS, ORVEX_SETTINGS_APPS_COUNT); \
    DEVICE_SCENE_APPS(ORVEX_DEBUG_APPS, ORVEX_DEBUG_APPS_COUNT);       \
    const char ORVEX_AUTORUN_APP_NAME[] = ""

struct DeviceSceneOptions {
    bool desktop = true;
    bool usb_power = true;   // without it a switch-off really switches the device off
    bool mask_on_card = true;
};

struct DeviceScene {
    Storage* storage;
    Gui* gui;
    Loader* loader;
    Power* power;
    Desktop* desktop;  // null without the desktop
};

class DeviceSceneTest : public StorageTest {
protected:
    static void run_device(const std::function<void(DeviceScene&)>& body, const DeviceSceneOptions& options = {}) {
        run([&](Storage* storage) {
            DeviceScene scene{};
            scene.storage = storage;
            if (options.mask_on_card) {
                install_from_bundle(storage, "desktop/animations/horizontal_mask_transition_72x16.anim",
                                    "/ext/apps_assets");
            }
            led_matrix_reset();
            oled_reset();
            start_service("BackDisplaySrv", 4096, back_display_srv);
            start_service("FrontDisplaySrv", 4096, front_display_srv);
            start_link();
            start_service("InputSrv", 1024, input_srv);
            EXPECT_TRUE(wait_until([] { return coprocessor()->device_ready(IntercomChannelIdInput); }));
            PowerBoardConfig power{};
            power.usb.plugged = options.usb_power;
            scene.power = start_power(power);
            start_service("Gui", 8192, gui_srv);
            scene.gui = static_cast<Gui*>(dexi_record_open(RECORD_GUI));
            start_service("LoaderSrv", 2048, loader_srv);
            scene.loader = static_cast<Loader*>(dexi_record_open(RECORD_LOADER));
            if (options.desktop) {
                start_service("DesktopSrv", 8192, desktop_srv);
                scene.desktop = static_cast<Desktop*>(dexi_record_open(RECORD_DESKTOP));
            }
            body(scene);
        });
    }

    // Copies a file of the build's asset bundle onto the card under `card_root`.
    static void install_from_bundle(Storage* storage, const std::string& relative, const std::string& card_root) {
        std::string content;
        {
            MachineHostHeapScope host;
            std::ifstream in(std::string(ORVEX_ASSET_BUNDLE_DIR) + "/" + (card_root == "/ext/apps_assets" ? "apps_assets/" : "recovery/") + relative,
                             std::ios::binary);
            content.assign(std::istreambuf_iterator<char>(in), {});
        }
        ASSERT_FALSE(content.empty()) << relative << " is not in the asset bundle";
        const std::string path = card_root + "/" + relative;
        const bool backup = card_root.starts_with("/bkp");
        if (backup) storage_backup_set_readonly(storage, false);  // as the factory writes it
        for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
            storage_common_mkdir(storage, path.substr(0, slash).c_str());
        }
        write_file(storage, path.c_str(), content);
        if (backup) storage_backup_set_readonly(storage, true);
    }

    static std::string running(Loader* loader) {
        DexiString* name = dexi_string_alloc();
        const std::string text = loader_get_application_name(loader, name) ? dexi_string_get_cstr(name) : "";
        dexi_string_free(name);
        return text;
    }

    // The last rendered front frame's mean brightness (0 black to 255 white), over columns
    // [from, to).
    static int front_brightness(Gui* gui, uint32_t from = 0, uint32_t to = kGuiFrontWidth) {
        gui_lock(gui);
        const uint8_t* frame = gui_display_get_frame_buffer(gui, GuiDisplayIdFront);
        uint64_t sum = 0;
        for (uint32_t y = 0; y < kGuiFrontHeight; ++y) {
            for (uint32_t x = from; x < to; ++x) {
                for (uint32_t c = 0; c < 3; ++c) sum += frame[(y * kGuiFrontWidth + x) * 3 + c];
            }
        }
        gui_unlock(gui);
        return static_cast<int>(sum / (kGuiFrontHeight * (to - from) * 3));
    }
};
