// Setup: the switches "Show date" and "Show seconds" on both displays. Both lists take the same
// keys; the front one reports its changes, which are saved from the application's thread.
#include "clock/clock_app_i.h"
#include "dexi/core/log.h"
#include "gui_modules/var_item_list.h"

namespace {

// Shows the same two switches on both displays and keeps them in app->settings. A change on the
// front list updates the shared settings in the GUI thread, then posts an event, and on_event
// writes the settings out in the application's thread. The enum's values index the labels, the
// starting values and front_items, so all must keep one order.
enum SetupItem : uint32_t { ItemShowDate = 0, ItemShowSeconds = 1, ItemCount = 2 };
constexpr const char* kLabels[ItemCount] = {"Show date", "Show seconds"};

struct SetupSceneData {
    // The switch callback receives only this structure, so it finds the application through here.
    ClockApp* app;
    VarItemList* lists[2];  // front, back
    VarItem* front_items[ItemCount];
};

SetupSceneData* data_of(ClockApp* app) {
    return static_cast<SetupSceneData*>(scene_manager_get_scene_data(app->scenes, ClockSceneIdSetup));
}

// GUI thread, GUI lock held.
void value_changed(VarItem* item, void* context) {
    auto* data = static_cast<SetupSceneData*>(context);
    ClockApp* app = data->app;
    // Waiting is acceptable with the GUI lock held because holders of the settings lock only copy
    // or set the two switches and never ask for the GUI lock meanwhile.
    dexi_mutex_acquire(app->settings_lock, DexiWaitForever);
    const bool value = var_item_get_value(item) != 0;
    // The row is recognised by its pointer, as one callback serves both switches.
    if (item == data->front_items[ItemShowDate]) app->settings.show_date = value;
    if (item == data->front_items[ItemShowSeconds]) app->settings.show_seconds = value;
    dexi_mutex_release(app->settings_lock);
    // The event carries no value: the handler reads the settings as they stand then, so after two
    // quick changes each save writes the newest state it finds.
    clock_send_custom_event(app, ClockCustomEventSettingsChanged);
}

void enter(void* context) {
    auto* app = static_cast<ClockApp*>(context);
    SetupSceneData* data = data_of(app);
    // Set before the rows exist, because value_changed depends on it.
    data->app = app;
    dexi_mutex_acquire(app->settings_lock, DexiWaitForever);
    const ClockSettings settings = app->settings;
    dexi_mutex_release(app->settings_lock);
    const bool values[ItemCount] = {settings.show_date, settings.show_seconds};
    Widget* parents[2] = {app->front_window, app->back_window};
    gui_lock(app->gui);
    for (int display = 0; display < 2; ++display) {
        VarItemList* list = var_item_list_alloc(parents[display]);
        tk_object_set_size(widget_get_object(var_item_list_get_base(list)), tk_percent(100), tk_percent(100));
        data->lists[display] = list;
        const bool front = display == 0;
        for (uint32_t item = 0; item < ItemCount; ++item) {
            // The back list gets no callback: it follows the same keys, so each change would
            // otherwise be reported twice.
            VarItem* row =
                var_item_list_add_switch(list, kLabels[item], front ? value_changed : nullptr, front ? data : nullptr);
            var_item_set_value(row, values[item] ? 1 : 0);
            if (front) data->front_items[item] = row;
        }
    }
    gui_unlock(app->gui);
}

bool on_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<ClockApp*>(context);
    // Ticks are declined too, as this scene has no clock to refresh.
    if (event->type != SceneManagerEventTypeCustom || event->event != ClockCustomEventSettingsChanged) return false;
    dexi_mutex_acquire(app->settings_lock, DexiWaitForever);
    // Copied so that the save runs without the lock and the GUI thread never waits for storage.
    const ClockSettings settings = app->settings;
    dexi_mutex_release(app->settings_lock);
    if (!clock_settings_save(settings)) DEXI_LOG_E(CLOCK_TAG, "Failed to save settings");
    return true;
}

void exit_scene(void* context) {
    auto* app = static_cast<ClockApp*>(context);
    SetupSceneData* data = data_of(app);
    gui_lock(app->gui);
    // Taken by reference so that the stored pointers themselves become null.
    for (VarItemList*& list : data->lists) {
        var_item_list_free(list);
        list = nullptr;
    }
    // Removes the "SETUP" entry that the main scene pushed before coming here.
    nav_bar_pop_location(app->nav_bar);
    gui_unlock(app->gui);
}

}  // namespace

const Scene clock_scene_setup = {enter, exit_scene, on_event, sizeof(SetupSceneData)};
