// Brightness settings: one scene with the rows "Mode" and, in manual mode, "Level" on each
// display. A change of mode rebuilds both lists, so that the hidden level takes no focus.
#include "brightness_settings/brightness_settings.h"

#include "brightness_control/brightness_control.h"
#include "dexi/core/record.h"
#include "gui_modules/list_module.h"
#include "gui_modules/var_item_editor.h"
#include "gui_modules/var_item_list.h"
#include "settings_helpers/settings_app_descriptor.h"
#include "settings_helpers/settings_frame.h"
#include "status_lights/status_lights.h"
#include "toolkit/label.h"

namespace {

constexpr const char* kAppId = "brightness_settings";
constexpr uint32_t kQueueDepth = 8;
constexpr int32_t kModeManual = 0;
constexpr int32_t kModeAuto = 1;
constexpr int32_t kLevelInAuto = 50;
constexpr uint32_t kEventMode = 200;    // + the mode
constexpr uint32_t kEventLevel = 1000;  // + the level
constexpr uint32_t kFrontScrollMs = 4000;  // a row name too long for the front goes round in this time

struct BrightnessSettings {
    SettingsFrame* frame;
    BrightnessControl* brightness;
    StatusLights* lights;
    int32_t mode;
    int32_t level;  // the level shown
    VarItemList* front;
    VarItemList* back;
};

// GUI thread: values go to the application's thread.
void on_mode(VarItem* item, void* context) {
    settings_frame_send_event(static_cast<BrightnessSettings*>(context)->frame, kEventMode + uint32_t(var_item_get_value(item)));
}

void on_level(VarItem* item, void* context) {
    settings_frame_send_event(static_cast<BrightnessSettings*>(context)->frame, kEventLevel + uint32_t(var_item_get_value(item)));
}

// On the front the value and its arrows leave the row's name less room than it needs: the name
// stays on one line and scrolls round instead of wrapping onto a second row.
void keep_name_on_one_line(VarItem* item) {
    tk_object_set_style_number(item->label, TkStyleAnimationTime, int32_t(kFrontScrollMs));
    tk_label_set_long_mode(item->label, TkLabelLongScrollCircular);
    list_label_refit(item->label);
}

VarItemList* rows(BrightnessSettings* app, Widget* window, bool reacts) {
    static const char* const kModes[] = {"Manual", "Auto"};
    VarItemList* list = var_item_list_alloc(window);
    tk_object_set_size(widget_get_object(var_item_list_get_base(list)), tk_percent(100), tk_percent(100));
    VarItem* mode = var_item_list_add_selector(list, "Mode", nullptr, kModes, 2, reacts ? on_mode : nullptr, app);
    var_item_set_value(mode, app->mode);
    if (window == app->frame->front_window) keep_name_on_one_line(mode);
    if (app->mode == kModeManual) {
        VarItem* level = var_item_list_add_spinbox(list, "Level", "%", 0, 100, 5, reacts ? on_level : nullptr, app);
        var_item_set_value(level, app->level);
        if (window == app->frame->front_window) keep_name_on_one_line(level);
    }
    return list;
}

void build(BrightnessSettings* app) {
    gui_lock(app->frame->gui);
    if (app->front) {
        var_item_list_free(app->front);
        var_item_list_free(app->back);
    }
    app->front = rows(app, app->frame->front_window, true);
    app->back = rows(app, app->frame->back_window, false);
    gui_unlock(app->frame->gui);
}

void enter(void* context) {
    auto* app = static_cast<BrightnessSettings*>(context);
    BrightnessControlState state{};
    dexi_state_get(brightness_control_get_state(app->brightness), &state);
    app->mode = state.mode == BrightnessControlBrightnessModeAuto ? kModeAuto : kModeManual;
    app->level = app->mode == kModeAuto ? kLevelInAuto : state.brightness_setting;
    status_lights_run_preset(app->lights, StatusLightsPresetStaticColor, Color{0xFF, 0xFF, 0xFF, 0xFF});
    build(app);
}

bool on_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<BrightnessSettings*>(context);
    if (event->type != SceneManagerEventTypeCustom) return false;
    if (event->event == kEventMode + kModeAuto || event->event == kEventMode + kModeManual) {
        const int32_t mode = int32_t(event->event - kEventMode);
        if (mode == app->mode) return true;
        app->mode = mode;
        if (mode == kModeAuto) {
            brightness_control_set_auto_brightness(app->brightness);
        } else {
            brightness_control_set_manual_brightness(app->brightness, UserBrightness(app->level));
        }
        build(app);
        return true;
    }
    if (event->event >= kEventLevel && event->event <= kEventLevel + 100) {
        app->level = int32_t(event->event - kEventLevel);
        brightness_control_set_manual_brightness(app->brightness, UserBrightness(app->level));
        return true;
    }
    return false;
}

void exit_scene(void* context) {
    auto* app = static_cast<BrightnessSettings*>(context);
    status_lights_run_preset(app->lights, StatusLightsPresetOff, Color{0, 0, 0, 0});
    gui_lock(app->frame->gui);
    var_item_list_free(app->front);
    var_item_list_free(app->back);
    gui_unlock(app->frame->gui);
    app->front = app->back = nullptr;
}

const Scene kScene{enter, exit_scene, on_event, 0};
const Scene* const kSceneTable[1] = {&kScene};

}  // namespace

int32_t brightness_settings_entry(void* argument) {
    if (SettingsAppDescriptor* descriptor = settings_app_descriptor_from(argument)) {
        auto* brightness = static_cast<BrightnessControl*>(dexi_record_open(RECORD_BRIGHTNESS_CONTROL));
        BrightnessControlState state{};
        dexi_state_get(brightness_control_get_state(brightness), &state);
        dexi_record_close(RECORD_BRIGHTNESS_CONTROL);
        settings_app_descriptor_set_titles(descriptor, "Brightness");
        settings_app_descriptor_set_icons(descriptor, "/ext/apps_assets/brightness_settings/images/sun_front_8x8.bin",
                                          "/ext/apps_assets/brightness_settings/images/sun_back_11x11.bin");
        if (state.mode == BrightnessControlBrightnessModeAuto) {
            dexi_string_set_str(descriptor->menu_extra, "Auto");
        } else {
            dexi_string_printf(descriptor->menu_extra, "%hhu%%", state.brightness_setting);
        }
        return 0;
    }
    auto* app = new BrightnessSettings{};
    app->brightness = static_cast<BrightnessControl*>(dexi_record_open(RECORD_BRIGHTNESS_CONTROL));
    app->lights = static_cast<StatusLights*>(dexi_record_open(RECORD_STATUS_LIGHTS));
    const SettingsFrameConfig config{kAppId, "BRIGHTNESS", kQueueDepth, kSceneTable, 1, app};
    app->frame = settings_frame_alloc(&config);
    settings_frame_run(app->frame, 0);
    settings_frame_free(app->frame);
    dexi_record_close(RECORD_STATUS_LIGHTS);
    dexi_record_close(RECORD_BRIGHTNESS_CONTROL);
    delete app;
    return 0;
}
