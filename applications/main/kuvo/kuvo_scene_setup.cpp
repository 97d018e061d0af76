// Setup: the slot's timer, theme and smart-home trigger.
#include "kuvo/kuvo_app_i.h"
#include "kuvo/kuvo_scene_list.h"

namespace {

enum SetupItem : uint32_t {
    SetupItemTimer = 0,
    SetupItemTheme = 1,
    SetupItemSmartHome = 2,
};

struct SetupSceneData {
    KuvoApp* app;
    KuvoMenu* menu;
    uint32_t selected;  // kept while the setup branch is open
};

SetupSceneData* data_of(KuvoApp* app) {
    return static_cast<SetupSceneData*>(scene_manager_get_scene_data(app->scene_manager, KuvoAppSceneIdSetup));
}

void menu_chosen(uint32_t index, void* context) {
    kuvo_send_custom_event_from_gui(static_cast<SetupSceneData*>(context)->app, index);
}

bool input_callback(const InputEvent* event, void* context) {
    return kuvo_menu_input(static_cast<SetupSceneData*>(context)->menu, event);
}

void enter(void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    SetupSceneData* data = data_of(app);
    data->app = app;
    KuvoTimerPreset preset;
    kuvo_get_timer_preset(app, &preset);
    KuvoGuiLock lock(app);
    data->menu = kuvo_menu_alloc(app->front_window, app->back_window);
    kuvo_menu_add_item(data->menu, "Timer", kuvo_timer_get_mode_name(preset.timer_config.mode),
                       KUVO_ASSETS_DIR "/animations/timer_icon_8x8.anim", KUVO_ASSETS_DIR "/images/hourglass_11x11.bin");
    kuvo_menu_add_item(data->menu, "Theme", "", KUVO_ASSETS_DIR "/animations/theme_icon_8x8.anim",
                       KUVO_ASSETS_DIR "/images/palette_11x11.bin");
    kuvo_menu_add_item(data->menu, "Smart home", preset.app_config.is_smart_home_enabled ? "On" : "Off",
                       KUVO_ASSETS_DIR "/images/smart_home_8x8.bin", KUVO_ASSETS_DIR "/images/smart_home_11x11.bin");
    kuvo_menu_set_selected(data->menu, data->selected);
    kuvo_menu_set_callback(data->menu, menu_chosen, data);
    gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), input_callback, data);
}

bool on_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    SetupSceneData* data = data_of(app);
    if (event->type == SceneManagerEventTypeBack) {
        data->selected = 0;
        kuvo_pop_location(app);
        return false;
    }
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
    kuvo_push_location(app, kTargets[event->event].location);
    scene_manager_next_scene(app->scene_manager, kTargets[event->event].scene);
    return true;
}

void exit_scene(void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    SetupSceneData* data = data_of(app);
    KuvoGuiLock lock(app);
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), input_callback);
    kuvo_menu_free(data->menu);
    data->menu = nullptr;
}

}  // namespace

const Scene kuvo_scene_setup = {enter, exit_scene, on_event, sizeof(SetupSceneData)};
