// SetupSmartHome: whether a work interval switches the smart-home trigger, as a switch on each
// display. Both take the same keys; the back one's value is stored.
#include "gui_modules/var_item_list.h"
#include "kuvo/kuvo_app_i.h"
#include "kuvo/kuvo_scene_list.h"

namespace {

struct SmartHomeSceneData {
    VarItemList* front;
    VarItemList* back;
    VarItem* back_switch;
    KuvoTimerPreset preset;
};

SmartHomeSceneData* data_of(KuvoApp* app) {
    return static_cast<SmartHomeSceneData*>(
        scene_manager_get_scene_data(app->scene_manager, KuvoAppSceneIdSetupSmartHome));
}

VarItem* add_switch(VarItemList* list, bool is_enabled) {
    tk_object_set_size(widget_get_object(var_item_list_get_base(list)), tk_percent(100), tk_percent(100));
    VarItem* item = var_item_list_add_switch(list, "Trigger smart\nhome", nullptr, nullptr);
    var_item_set_value(item, is_enabled ? 1 : 0);
    return item;
}

void enter(void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    SmartHomeSceneData* data = data_of(app);
    kuvo_get_timer_preset(app, &data->preset);
    const bool is_enabled = data->preset.app_config.is_smart_home_enabled;
    KuvoGuiLock lock(app);
    data->front = var_item_list_alloc(app->front_window);
    add_switch(data->front, is_enabled);
    data->back = var_item_list_alloc(app->back_window);
    data->back_switch = add_switch(data->back, is_enabled);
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
        is_enabled = var_item_get_value(data->back_switch) != 0;
        var_item_list_free(data->front);
        var_item_list_free(data->back);
        data->front = nullptr;
        data->back = nullptr;
        data->back_switch = nullptr;
    }
    // A run arriving from elsewhere is on its way to the screen: the slot keeps what it had.
    if (app->show_timer_requested) return;
    data->preset.app_config.is_smart_home_enabled = is_enabled;
    app->config = data->preset.app_config;
    kuvo_set_timer_preset(app, &data->preset);
}

}  // namespace

const Scene kuvo_scene_setup_smart_home = {enter, exit_scene, on_event, sizeof(SmartHomeSceneData)};
