// Debug app list: one scene, a twin submenu of the debug table's names.
#include "debug_app_list/debug_app_list.h"

#include <vector>

#include "boot/registry.h"
#include "dexi_hal/nvm.h"
#include "settings_helpers/settings_app_descriptor.h"
#include "settings_helpers/settings_frame.h"
#include "settings_helpers/settings_views.h"

namespace {

constexpr const char* kAppId = "debug_app_list";

struct DebugAppList {
    SettingsFrame* frame;
    SettingsTwinSubmenu submenu;
};

void enter(void* context) {
    auto* app = static_cast<DebugAppList*>(context);
    std::vector<const char*> names;
    for (size_t i = 0; i < ORVEX_DEBUG_APPS_COUNT; ++i) names.push_back(ORVEX_DEBUG_APPS[i].name);
    settings_twin_submenu_build(&app->submenu, app->frame, names.data(), uint32_t(names.size()), 0);
}

void exit_scene(void* context) {
    settings_twin_submenu_free(&static_cast<DebugAppList*>(context)->submenu);
}

bool on_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<DebugAppList*>(context);
    if (event->type != SceneManagerEventTypeCustom || event->event >= ORVEX_DEBUG_APPS_COUNT) return false;
    app->frame->left = true;
    desktop_replace_current_app(app->frame->desktop, ORVEX_DEBUG_APPS[event->event].name, nullptr);
    return true;
}

const Scene kScene{enter, exit_scene, on_event, 0};
const Scene* const kSceneTable[1] = {&kScene};

}  // namespace

int32_t debug_app_list_entry(void* argument) {
    if (SettingsAppDescriptor* descriptor = settings_app_descriptor_from(argument)) {
        settings_app_descriptor_set_titles(descriptor, "Debug apps");
        settings_app_descriptor_set_icons(descriptor, "/ext/apps_assets/debug_app_list/images/debug_front_8x8.bin",
                                          "/ext/apps_assets/debug_app_list/images/debug_back_11x11.bin");
        descriptor->display_in_menu = dexi_hal_nvm_is_flag_set(DexiHalNvmFlagDebug);
        return 0;
    }
    auto* app = new DebugAppList{};
    const SettingsFrameConfig config{kAppId, "DEBUG APPS", 8, kSceneTable, 1, app};
    app->frame = settings_frame_alloc(&config);
    settings_frame_run(app->frame, 0);
    settings_frame_free(app->frame);
    delete app;
    return 0;
}
