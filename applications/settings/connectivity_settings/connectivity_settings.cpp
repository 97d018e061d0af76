// One table row per entry: its app id, titles, icons and navigation location; one scene shows the
// "not available" status on both displays.
#include "connectivity_settings/connectivity_settings.h"

#include "settings_helpers/settings_app_descriptor.h"
#include "settings_helpers/settings_frame.h"
#include "settings_helpers/settings_views.h"

namespace {

struct ConnectivityEntry {
    const char* appid;
    const char* title;
    const char* location;
    const char* front_icon;
    const char* back_icon;
};

constexpr ConnectivityEntry kBle{"ble_settings", "Bluetooth", "BLUETOOTH", "/ext/apps_assets/ble_settings/images/ble_front_gray_8x8.bin",
                                 "/ext/apps_assets/ble_settings/images/ble_back_11x11.bin"};
constexpr ConnectivityEntry kAccount{"account_settings", "Account", "ACCOUNT",
                                     "/ext/apps_assets/account_settings/images/account_front_gray_8x8.bin",
                                     "/ext/apps_assets/account_settings/images/account_back_11x11.bin"};
constexpr ConnectivityEntry kMatter{"matter_settings", "Smart home", "SMART HOME",
                                    "/ext/apps_assets/matter_settings/images/house_front_8x8.bin",
                                    "/ext/apps_assets/matter_settings/images/house_back_11x11.bin"};

struct Placeholder {
    SettingsFrame* frame;
    SettingsTwinStatus status;
};

void enter(void* context) {
    auto* app = static_cast<Placeholder*>(context);
    settings_twin_status_build(&app->status, app->frame, "/ext/apps_assets/settings/images/cross_front_7x7.bin",
                               "/ext/apps_assets/settings/images/cross_back_10x11.bin", "Not available",
                               "This firmware cannot set it up yet");
}

void exit_scene(void* context) {
    settings_twin_status_free(&static_cast<Placeholder*>(context)->status);
}

bool on_event(const SceneManagerEvent*, void*) {
    return false;
}

const Scene kScene{enter, exit_scene, on_event, 0};
const Scene* const kSceneTable[1] = {&kScene};

int32_t run_entry(const ConnectivityEntry& entry, void* argument) {
    if (SettingsAppDescriptor* descriptor = settings_app_descriptor_from(argument)) {
        settings_app_descriptor_set_titles(descriptor, entry.title);
        settings_app_descriptor_set_icons(descriptor, entry.front_icon, entry.back_icon);
        return 0;
    }
    auto* app = new Placeholder{};
    const SettingsFrameConfig config{entry.appid, entry.location, 4, kSceneTable, 1, app};
    app->frame = settings_frame_alloc(&config);
    settings_frame_run(app->frame, 0);
    settings_frame_free(app->frame);
    delete app;
    return 0;
}

}  // namespace

int32_t connectivity_settings_ble_entry(void* argument) {
    return run_entry(kBle, argument);
}

int32_t connectivity_settings_account_entry(void* argument) {
    return run_entry(kAccount, argument);
}

int32_t connectivity_settings_matter_entry(void* argument) {
    return run_entry(kMatter, argument);
}
