// Setup: the slot's timer, theme and smart-home trigger.
#include "gui_modules/menu.h"
#include "kuvo/kuvo_app_i.h"
#include "kuvo/kuvo_scene_list.h"

namespace {

// Offers the three settings of a slot as a menu on each display and opens the scene for the chosen
// one. The item number ties it together: it is the position in kItems, in the values and in
// kTargets, and also the custom event that menu_chosen posts to on_event, so all of these have to
// keep the same order. The scene is entered again on return from a setting, which rebuilds the
// menus with fresh values and the kept selection.
enum SetupItem : uint32_t {
    SetupItemTimer = 0,
    SetupItemTheme = 1,
    SetupItemSmartHome = 2,
};

struct SetupSceneData {
    KuvoApp* app;
    Menu* front;
    Menu* back;
    uint32_t selected;  // kept while the setup branch is open
};

struct SetupMenuItem {
    const char* label;
    const char* front_icon;
    const char* back_icon;
};

constexpr SetupMenuItem kItems[] = {
    {"Timer", KUVO_ASSETS_DIR "/animations/timer_icon_8x8.anim", KUVO_ASSETS_DIR "/images/hourglass_11x11.bin"},
    {"Theme", KUVO_ASSETS_DIR "/animations/theme_icon_8x8.anim", KUVO_ASSETS_DIR "/images/palette_11x11.bin"},
    {"Smart home", KUVO_ASSETS_DIR "/images/smart_home_8x8.bin", KUVO_ASSETS_DIR "/images/smart_home_11x11.bin"},
};

SetupSceneData* data_of(KuvoApp* app) {
    return static_cast<SetupSceneData*>(scene_manager_get_scene_data(app->scene_manager, KuvoAppSceneIdSetup));
}

// GUI thread: both menus take the same keys; the back one reports the choice.
void menu_chosen(uint32_t index, void* context) {
    kuvo_send_custom_event_from_gui(static_cast<SetupSceneData*>(context)->app, index);
}

void enter(void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    SetupSceneData* data = data_of(app);
    data->app = app;
    KuvoTimerPreset preset;
    // Read on each entry, so a mode or switch changed in a setting's own scene shows up on return.
    kuvo_get_timer_preset(app, &preset);
    const char* values[] = {kuvo_timer_get_mode_name(preset.timer_config.mode), "",
                            preset.app_config.is_smart_home_enabled ? "On" : "Off"};
    KuvoGuiLock lock(app);
    data->front = menu_alloc(app->front_window);
    data->back = menu_alloc(app->back_window);
    for (uint32_t i = 0; i < sizeof(kItems) / sizeof(kItems[0]); ++i) {
        // The front menu gets no callback: with one on each display, a single Ok would post the
        // choice twice and open the setting twice.
        menu_add_item(data->front, kItems[i].label, values[i], kItems[i].front_icon, i, nullptr, nullptr);
        menu_add_item(data->back, kItems[i].label, values[i], kItems[i].back_icon, i, menu_chosen, data);
    }
    menu_set_selected_item_index(data->front, data->selected);
    menu_set_selected_item_index(data->back, data->selected);
}

bool on_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    SetupSceneData* data = data_of(app);
    if (event->type == SceneManagerEventTypeBack) {
        // Leaving the branch forgets the row; going into a setting does not, as exit_scene leaves
        // selected alone.
        data->selected = 0;
        kuvo_pop_location(app);
        return false;
    }
    // Numbers below KuvoCustomEventIndexMax are taken as row indexes; the rest are not for this
    // scene.
    if (event->type != SceneManagerEventTypeCustom || event->event >= KuvoCustomEventIndexMax) return false;
    static constexpr struct {
        const char* location;
        KuvoAppSceneId scene;
    } kTargets[] = {
        {"TIMER", KuvoAppSceneIdSetupTimer},
        {"THEME", KuvoAppSceneIdSetupTheme},
        {"SMART HOME", KuvoAppSceneIdSetupSmartHome},
    };
    if (event->event > SetupItemSmartHome) return false;
    data->selected = event->event;
    // Pairs with the pop that the opened scene makes when it is left.
    kuvo_push_location(app, kTargets[event->event].location);
    scene_manager_next_scene(app->scene_manager, kTargets[event->event].scene);
    return true;
}

void exit_scene(void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    SetupSceneData* data = data_of(app);
    KuvoGuiLock lock(app);
    menu_free(data->front);
    menu_free(data->back);
    data->front = nullptr;
    data->back = nullptr;
}

}  // namespace

const Scene kuvo_scene_setup = {enter, exit_scene, on_event, sizeof(SetupSceneData)};
