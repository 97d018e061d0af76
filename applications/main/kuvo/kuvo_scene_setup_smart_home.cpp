// SetupSmartHome: whether a work interval switches the smart-home trigger.
#include "kuvo/kuvo_app_i.h"
#include "kuvo/kuvo_scene_list.h"

namespace {

struct SmartHomeSceneData {
    KuvoApp* app;
    KuvoMenu* menu;
    KuvoTimerPreset preset;
    bool is_enabled;
};

SmartHomeSceneData* data_of(KuvoApp* app) {
    return static_cast<SmartHomeSceneData*>(
        scene_manager_get_scene_data(app->scene_manager, KuvoAppSceneIdSetupSmartHome));
}

// GUI thread, GUI lock held: Ok flips the switch.
void switch_toggled(uint32_t, void* context) {
    auto* data = static_cast<SmartHomeSceneData*>(context);
    data->is_enabled = !data->is_enabled;
    kuvo_menu_set_item_value(data->menu, 0, data->is_enabled ? "On" : "Off");
}

bool input_callback(const InputEvent* event, void* context) {
    return kuvo_menu_input(static_cast<SmartHomeSceneData*>(context)->menu, event);
}

void enter(void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    SmartHomeSceneData* data = data_of(app);
    data->app = app;
    kuvo_get_timer_preset(app, &data->preset);
    data->is_enabled = data->preset.app_config.is_smart_home_enabled;
    KuvoGuiLock lock(app);
    data->menu = kuvo_menu_alloc(app->front_window, app->back_window);
    kuvo_menu_add_item(data->menu, "Trigger smart\nhome", data->is_enabled ? "On" : "Off", nullptr, nullptr);
    kuvo_menu_set_callback(data->menu, switch_toggled, data);
    gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), input_callback, data);
}

bool on_event(const SceneManagerEvent* event, void* context) {
    if (event->type == SceneManagerEventTypeBack) kuvo_pop_location(static_cast<KuvoApp*>(context));
    return false;
}

void exit_scene(void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    SmartHomeSceneData* data = data_of(app);
    bool is_enabled;
    {
        KuvoGuiLock lock(app);
        gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), input_callback);
        kuvo_menu_free(data->menu);
        data->menu = nullptr;
        is_enabled = data->is_enabled;
    }
    // A run arriving from elsewhere is on its way to the screen: the slot keeps what it had.
    if (app->show_timer_requested) return;
    data->preset.app_config.is_smart_home_enabled = is_enabled;
    app->config = data->preset.app_config;
    kuvo_set_timer_preset(app, &data->preset);
}

}  // namespace

const Scene kuvo_scene_setup_smart_home = {enter, exit_scene, on_event, sizeof(SmartHomeSceneData)};
