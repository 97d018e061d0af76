// SetupTimer: the slot's timer mode, lengths and options. Ok on a value edits it (the wheel
// changes it, Ok again ends the edit); Ok on a switch flips it.
#include <cstdio>
#include <initializer_list>

#include "dexi_hal/nvm.h"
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

struct ValueRange {
    uint32_t min;
    uint32_t max;
    uint32_t step;
    uint32_t reset;  // after a change of mode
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
    KuvoMenu* menu;
    KuvoTimerPreset preset;
    uint32_t values[ItemCount];
    bool is_editing;
};

SetupTimerSceneData* data_of(KuvoApp* app) {
    return static_cast<SetupTimerSceneData*>(scene_manager_get_scene_data(app->scene_manager, KuvoAppSceneIdSetupTimer));
}

bool is_switch(uint32_t item) {
    return item >= ItemAutostart;
}

uint32_t held(uint32_t item, uint32_t value) {
    const ValueRange& range = kRanges[item];
    if (value < range.min || value > range.max) return range.reset;
    return value - (value - range.min) % range.step;
}

void show_value(SetupTimerSceneData* data, uint32_t item) {
    char text[16];
    const uint32_t value = data->values[item];
    if (item == ItemMode) {
        snprintf(text, sizeof(text), "%s", kuvo_timer_get_mode_name(static_cast<KuvoTimerMode>(value)));
    } else if (is_switch(item)) {
        snprintf(text, sizeof(text), "%s", value != 0 ? "On" : "Off");
    } else {
        snprintf(text, sizeof(text), "%lu", static_cast<unsigned long>(value));
    }
    kuvo_menu_set_item_value(data->menu, item, text);
}

void filter_items(SetupTimerSceneData* data) {
    const auto mode = static_cast<KuvoTimerMode>(data->values[ItemMode]);
    const bool simple = mode == KuvoTimerModeSimple;
    const bool interval = mode == KuvoTimerModeInterval;
    kuvo_menu_set_item_visible(data->menu, ItemTime, simple);
    for (uint32_t item : {ItemWork, ItemRest, ItemCycles, ItemAutostart}) {
        kuvo_menu_set_item_visible(data->menu, item, interval);
    }
    kuvo_menu_set_item_visible(data->menu, ItemDemoMode, dexi_hal_nvm_is_flag_set(DexiHalNvmFlagDebug));
}

void change_value(SetupTimerSceneData* data, uint32_t item, int32_t direction) {
    const ValueRange& range = kRanges[item];
    uint32_t value = data->values[item];
    if (direction > 0) {
        value = value + range.step > range.max ? range.max : value + range.step;
    } else {
        value = value < range.min + range.step ? range.min : value - range.step;
    }
    data->values[item] = value;
    show_value(data, item);
    if (item != ItemMode) return;
    for (uint32_t reset : {ItemTime, ItemWork, ItemRest, ItemCycles, ItemAutostart}) {
        data->values[reset] = kRanges[reset].reset;
        show_value(data, reset);
    }
    filter_items(data);
}

// GUI thread, GUI lock held.
void item_chosen(uint32_t item, void* context) {
    auto* data = static_cast<SetupTimerSceneData*>(context);
    if (is_switch(item)) {
        data->values[item] = data->values[item] != 0 ? 0 : 1;
        show_value(data, item);
        return;
    }
    data->is_editing = !data->is_editing;
    kuvo_menu_set_editing(data->menu, data->is_editing);
}

bool input_callback(const InputEvent* event, void* context) {
    auto* data = static_cast<SetupTimerSceneData*>(context);
    const bool wheel = event->key == InputKeyUp || event->key == InputKeyDown;
    if (data->is_editing && wheel && (event->type == InputTypeShort || event->type == InputTypeRepeat)) {
        change_value(data, kuvo_menu_get_selected(data->menu), event->key == InputKeyUp ? 1 : -1);
        return true;
    }
    return kuvo_menu_input(data->menu, event);
}

void read_preset(SetupTimerSceneData* data) {
    const KuvoTimerConfig& config = data->preset.timer_config;
    data->values[ItemMode] = config.mode < KuvoTimerModeMax ? config.mode : KuvoTimerModeInfinite;
    data->values[ItemTime] = held(ItemTime, config.simple.total_time_ms / kMsPerMinute);
    data->values[ItemWork] = held(ItemWork, config.interval.work_time_ms / kMsPerMinute);
    data->values[ItemRest] = held(ItemRest, config.interval.rest_time_ms / kMsPerMinute);
    data->values[ItemCycles] = held(ItemCycles, config.interval.cycles_count);
    data->values[ItemAutostart] = config.mode == KuvoTimerModeInterval && config.interval.is_autostart_enabled;
    data->values[ItemShowWorkOnly] = data->preset.app_config.is_show_work_only_enabled;
    data->values[ItemDemoMode] = data->preset.is_demo_mode_enabled;
}

void write_preset(SetupTimerSceneData* data) {
    KuvoTimerConfig& config = data->preset.timer_config;
    config.mode = static_cast<KuvoTimerMode>(data->values[ItemMode]);
    if (config.mode == KuvoTimerModeSimple) {
        config.simple.total_time_ms = data->values[ItemTime] * kMsPerMinute;
    } else if (config.mode == KuvoTimerModeInterval) {
        config.interval.work_time_ms = data->values[ItemWork] * kMsPerMinute;
        config.interval.rest_time_ms = data->values[ItemRest] * kMsPerMinute;
        config.interval.cycles_count = data->values[ItemCycles];
        config.interval.is_autostart_enabled = data->values[ItemAutostart] != 0;
    }
    data->preset.app_config.is_show_work_only_enabled = data->values[ItemShowWorkOnly] != 0;
    data->preset.is_demo_mode_enabled = data->values[ItemDemoMode] != 0;
}

void enter(void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    SetupTimerSceneData* data = data_of(app);
    data->app = app;
    data->is_editing = false;
    kuvo_get_timer_preset(app, &data->preset);
    read_preset(data);
    KuvoGuiLock lock(app);
    data->menu = kuvo_menu_alloc(app->front_window, app->back_window);
    for (uint32_t item = 0; item < ItemCount; ++item) {
        kuvo_menu_add_item(data->menu, kLabels[item], "", nullptr, nullptr);
        show_value(data, item);
    }
    filter_items(data);
    kuvo_menu_set_selected(data->menu, ItemMode);
    kuvo_menu_set_callback(data->menu, item_chosen, data);
    gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), input_callback, data);
}

bool on_event(const SceneManagerEvent* event, void* context) {
    if (event->type == SceneManagerEventTypeBack) kuvo_pop_location(static_cast<KuvoApp*>(context));
    return false;
}

void exit_scene(void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    SetupTimerSceneData* data = data_of(app);
    {
        KuvoGuiLock lock(app);
        gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), input_callback);
        kuvo_menu_free(data->menu);
        data->menu = nullptr;
    }
    // A run arriving from elsewhere is on its way to the screen: the slot keeps what it had.
    if (app->show_timer_requested) return;
    write_preset(data);
    kuvo_set_timer_preset(app, &data->preset);
}

}  // namespace

const Scene kuvo_scene_setup_timer = {enter, exit_scene, on_event, sizeof(SetupTimerSceneData)};
