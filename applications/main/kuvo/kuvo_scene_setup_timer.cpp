// SetupTimer: the slot's timer mode, lengths and options, as a list of values on each display.
// Both lists take the same keys; the front one reports its changes. A change of mode rebuilds both
// lists with the rows of the new mode, back on the application's thread.
#include <initializer_list>

#include "dexi_hal/nvm.h"
#include "gui_modules/var_item_list.h"
#include "kuvo/kuvo_app_i.h"
#include "kuvo/kuvo_scene_list.h"

namespace {

enum SetupTimerItem : uint32_t {
    ItemMode = 0,
    ItemTime,
    ItemWork,
    ItemRest,
    ItemCycles,
    ItemAutostart,
    ItemShowWorkOnly,
    ItemDemoMode,
    ItemCount,
};

enum SetupTimerDisplay : uint8_t {
    DisplayFront = 0,
    DisplayBack = 1,
    DisplayCount = 2,
};

struct ValueRange {
    int32_t min;
    int32_t max;
    int32_t step;
    int32_t reset;  // after a change of mode
};

// Minutes, and the cycle count.
constexpr ValueRange kRanges[ItemCount] = {
    {0, KuvoTimerModeMax - 1, 1, 0}, {5, 1440, 5, 20}, {5, 480, 5, 20}, {5, 480, 5, 5}, {2, 35, 1, 3},
    {0, 1, 1, 0}, {0, 1, 1, 0}, {0, 1, 1, 0},
};

constexpr const char* kLabels[ItemCount] = {"Mode", "Time", "Work", "Rest", "Cycles", "Autostart",
                                            "Show work\nphase only", "Demo mode"};
constexpr uint32_t kMsPerMinute = 60000;

struct SetupTimerSceneData {
    KuvoApp* app;
    VarItemList* lists[DisplayCount];
    VarItem* front_items[ItemCount];  // null for rows the mode does not show
    KuvoTimerPreset preset;
    int32_t values[ItemCount];  // the front list's values (GUI lock)
};

SetupTimerSceneData* data_of(KuvoApp* app) {
    return static_cast<SetupTimerSceneData*>(scene_manager_get_scene_data(app->scene_manager, KuvoAppSceneIdSetupTimer));
}

int32_t held(uint32_t item, int32_t value) {
    const ValueRange& range = kRanges[item];
    if (value < range.min || value > range.max) return range.reset;
    return value - (value - range.min) % range.step;
}

bool is_shown(const SetupTimerSceneData* data, uint32_t item) {
    const auto mode = static_cast<KuvoTimerMode>(data->values[ItemMode]);
    switch (item) {
    case ItemTime:
        return mode == KuvoTimerModeSimple;
    case ItemWork:
    case ItemRest:
    case ItemCycles:
    case ItemAutostart:
        return mode == KuvoTimerModeInterval;
    case ItemDemoMode:
        return dexi_hal_nvm_is_flag_set(DexiHalNvmFlagDebug);
    default:
        return true;
    }
}

// GUI thread, GUI lock held: a front row's value changed.
void value_changed(VarItem* item, void* context) {
    auto* data = static_cast<SetupTimerSceneData*>(context);
    for (uint32_t i = 0; i < ItemCount; ++i) {
        if (data->front_items[i] != item) continue;
        const int32_t value = var_item_get_value(item);
        // Leaving an edit with Back reports the value once more: only a new mode changes the rows.
        const bool new_mode = i == ItemMode && value != data->values[i];
        data->values[i] = value;
        // The lists are in the middle of handling this key: they are rebuilt from the loop.
        if (new_mode) kuvo_send_custom_event_from_gui(data->app, ItemMode);
    }
}

VarItem* add_row(VarItemList* list, uint32_t item, VarItemChangeCallback callback, void* context) {
    const ValueRange& range = kRanges[item];
    switch (item) {
    case ItemMode:
        return var_item_list_add_selector(list, kLabels[item], nullptr, kuvo_timer_get_mode_names(), KuvoTimerModeMax,
                                          callback, context);
    case ItemTime:
    case ItemWork:
    case ItemRest:
        return var_item_list_add_timebox(list, kLabels[item], range.min, range.max, range.step, callback, context);
    case ItemCycles:
        return var_item_list_add_spinbox(list, kLabels[item], nullptr, range.min, range.max, range.step, callback,
                                         context);
    default:
        return var_item_list_add_switch(list, kLabels[item], callback, context);
    }
}

void free_lists(SetupTimerSceneData* data) {
    for (VarItemList*& list : data->lists) {
        if (list != nullptr) var_item_list_free(list);
        list = nullptr;
    }
    for (VarItem*& item : data->front_items) item = nullptr;
}

// GUI lock held.
void build_lists(SetupTimerSceneData* data) {
    free_lists(data);
    Widget* parents[DisplayCount] = {data->app->front_window, data->app->back_window};
    for (uint8_t display = 0; display < DisplayCount; ++display) {
        VarItemList* list = var_item_list_alloc(parents[display]);
        tk_object_set_size(widget_get_object(var_item_list_get_base(list)), tk_percent(100), tk_percent(100));
        data->lists[display] = list;
        const bool front = display == DisplayFront;
        for (uint32_t item = 0; item < ItemCount; ++item) {
            if (!is_shown(data, item)) continue;
            VarItem* row = add_row(list, item, front ? value_changed : nullptr, front ? data : nullptr);
            var_item_set_value(row, data->values[item]);
            if (front) data->front_items[item] = row;
        }
    }
}

void read_preset(SetupTimerSceneData* data) {
    const KuvoTimerConfig& config = data->preset.timer_config;
    data->values[ItemMode] = config.mode < KuvoTimerModeMax ? config.mode : KuvoTimerModeInfinite;
    data->values[ItemTime] = held(ItemTime, static_cast<int32_t>(config.simple.total_time_ms / kMsPerMinute));
    data->values[ItemWork] = held(ItemWork, static_cast<int32_t>(config.interval.work_time_ms / kMsPerMinute));
    data->values[ItemRest] = held(ItemRest, static_cast<int32_t>(config.interval.rest_time_ms / kMsPerMinute));
    data->values[ItemCycles] = held(ItemCycles, static_cast<int32_t>(config.interval.cycles_count));
    data->values[ItemAutostart] = config.mode == KuvoTimerModeInterval && config.interval.is_autostart_enabled;
    data->values[ItemShowWorkOnly] = data->preset.app_config.is_show_work_only_enabled;
    data->values[ItemDemoMode] = data->preset.is_demo_mode_enabled;
}

void write_preset(SetupTimerSceneData* data) {
    KuvoTimerConfig& config = data->preset.timer_config;
    config.mode = static_cast<KuvoTimerMode>(data->values[ItemMode]);
    if (config.mode == KuvoTimerModeSimple) {
        config.simple.total_time_ms = static_cast<uint32_t>(data->values[ItemTime]) * kMsPerMinute;
    } else if (config.mode == KuvoTimerModeInterval) {
        config.interval.work_time_ms = static_cast<uint32_t>(data->values[ItemWork]) * kMsPerMinute;
        config.interval.rest_time_ms = static_cast<uint32_t>(data->values[ItemRest]) * kMsPerMinute;
        config.interval.cycles_count = static_cast<uint32_t>(data->values[ItemCycles]);
        config.interval.is_autostart_enabled = data->values[ItemAutostart] != 0;
    }
    data->preset.app_config.is_show_work_only_enabled = data->values[ItemShowWorkOnly] != 0;
    data->preset.is_demo_mode_enabled = data->values[ItemDemoMode] != 0;
}

// The mode changed: its rows, with their first values, and the mode still being edited.
void mode_changed(SetupTimerSceneData* data) {
    KuvoGuiLock lock(data->app);
    for (uint32_t item : {ItemTime, ItemWork, ItemRest, ItemCycles, ItemAutostart}) {
        data->values[item] = kRanges[item].reset;
    }
    build_lists(data);
    // The new lists browse at their first row, the mode: Ok takes them back into its edit, as the
    // old ones were.
    const InputEvent ok = {InputKeyOk, InputTypeShort, 0, 0};
    for (VarItemList* list : data->lists) widget_input(var_item_list_get_base(list), &ok);
}

void enter(void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    SetupTimerSceneData* data = data_of(app);
    data->app = app;
    kuvo_get_timer_preset(app, &data->preset);
    read_preset(data);
    KuvoGuiLock lock(app);
    build_lists(data);
}

bool on_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    if (event->type == SceneManagerEventTypeBack) kuvo_pop_location(app);
    if (event->type == SceneManagerEventTypeCustom && event->event == ItemMode) {
        mode_changed(data_of(app));
        return true;
    }
    return false;
}

void exit_scene(void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    SetupTimerSceneData* data = data_of(app);
    {
        KuvoGuiLock lock(app);
        free_lists(data);
    }
    // A run arriving from elsewhere is on its way to the screen: the slot keeps what it had.
    if (app->show_timer_requested) return;
    write_preset(data);
    kuvo_set_timer_preset(app, &data->preset);
}

}  // namespace

const Scene kuvo_scene_setup_timer = {enter, exit_scene, on_event, sizeof(SetupTimerSceneData)};
