// Bluetooth settings: four scenes on the settings frame. BLE status reports (the BLE thread) and
// name changes only store what they carry under a critical section and post; the five-minute
// pairing limit is a timer of the application's own loop, stopped only by a pairing, so other
// status reports do not stop it.
#include "ble_settings/ble_settings.h"

#include <initializer_list>
#include <string>

#include "ble/ble.h"
#include "brightness_control/brightness_control.h"
#include "device_name/device_name.h"
#include "dexi/core/event_loop_timer.h"
#include "dexi/core/kernel.h"
#include "dexi/core/log.h"
#include "dexi/core/record.h"
#include "gui_modules/anim_player.h"
#include "gui_modules/label.h"
#include "settings_helpers/settings_app_descriptor.h"
#include "settings_helpers/settings_frame.h"
#include "settings_helpers/settings_views.h"
#include "status_lights/status_lights.h"

namespace {

constexpr const char* kTag = "BleSettings";
constexpr const char* kAppId = "ble_settings";
constexpr uint32_t kQueueDepth = 4;
constexpr uint32_t kPairingMs = 300000;
constexpr uint32_t kConnectedMs = 3000;
constexpr uint32_t kDangerColor = 0xFFED0018;
constexpr uint8_t kPairingLightsBrightness = 100;

enum AppEvent : uint32_t {
    AppEventBleChanged = 101,
    AppEventNameChanged = 102,
    AppEventPairingTimeout = 103,
    AppEventConnectedOver = 104,
};

enum SceneId : uint32_t {
    SceneIdPairingMode = 0,
    SceneIdConnected = 1,
    SceneIdForgetDevice = 2,
    SceneIdForgetDeviceConfirm = 3,
    SceneIdCount = 4,
};

struct BleSettings {
    SettingsFrame* frame;
    Ble* ble;
    DeviceName* names;
    StatusLights* lights;
    BrightnessControl* brightness;
    DexiPubSubSubscription* ble_events;
    DexiPubSubSubscription* name_events;
    DexiEventLoopTimer* pairing_timer;
    DexiEventLoopTimer* connected_timer;
    BleServiceStatus status;  // the last report; guarded by a critical section
    SettingsTwinSubmenu submenu;
    SettingsTwinDialog dialog;
    SettingsTwinStatus view;
    Label* back_name;
};

bool is_event(const SceneManagerEvent* event, uint32_t value) {
    return event->type == SceneManagerEventTypeCustom && event->event == value;
}

BleServiceStatus last_status(BleSettings* app) {
    DexiCriticalSection section;
    return app->status;
}

bool is_paired(BleServiceStatus status) {
    return status == BleServiceStatusConnectable || status == BleServiceStatusConnected;
}

void on_timer(void* context) {
    settings_frame_send_event(static_cast<BleSettings*>(context)->frame, AppEventPairingTimeout);
}

void on_connected_timer(void* context) {
    settings_frame_send_event(static_cast<BleSettings*>(context)->frame, AppEventConnectedOver);
}

// The BLE thread.
void on_ble_status(const void* message, void* context) {
    auto* app = static_cast<BleSettings*>(context);
    {
        DexiCriticalSection section;
        app->status = static_cast<const BleState*>(message)->status;
    }
    settings_frame_send_event(app->frame, AppEventBleChanged);
}

void on_name(const void*, void* context) {
    settings_frame_send_event(static_cast<BleSettings*>(context)->frame, AppEventNameChanged);
}

void free_views(void* context) {
    auto* app = static_cast<BleSettings*>(context);
    settings_twin_submenu_free(&app->submenu);
    settings_twin_dialog_free(&app->dialog);
    settings_twin_status_free(&app->view);
    app->back_name = nullptr;
}

// ---- Pairing mode ------------------------------------------------------------------------------

void show_name(BleSettings* app) {
    DexiString* name = dexi_string_alloc();
    device_name_get(app->names, name);
    gui_lock(app->frame->gui);
    status_view_set_additional_text(app->view.back, (std::string("Device name: ") + dexi_string_get_cstr(name)).c_str());
    gui_unlock(app->frame->gui);
    dexi_string_free(name);
}

void pairing_enter(void* context) {
    auto* app = static_cast<BleSettings*>(context);
    settings_twin_status_build(&app->view, app->frame, "/ext/apps_assets/ble_settings/animations/ble_pairing_8x8.anim",
                               "/ext/apps_assets/ble_settings/images/ble_back_white_11x11.bin", "Pairing mode...", nullptr);
    show_name(app);
    if (!ble_start(app->ble)) DEXI_LOG_W(kTag, "Bluetooth did not start");
    dexi_event_loop_timer_start(app->pairing_timer, kPairingMs);
    brightness_control_set_brightness_override(app->brightness, BrightnessControlModuleStatusLights, kPairingLightsBrightness);
    status_lights_run_preset(app->lights, StatusLightsPresetBlink, Color{0xFF, 0x00, 0x00, 0xFF});
    DEXI_LOG_I(kTag, "Pairing mode");
}

void pairing_exit(void* context) {
    auto* app = static_cast<BleSettings*>(context);
    dexi_event_loop_timer_stop(app->pairing_timer);
    if (!is_paired(last_status(app))) {
        if (!ble_stop(app->ble)) DEXI_LOG_W(kTag, "Bluetooth did not stop");
    }
    status_lights_run_preset(app->lights, StatusLightsPresetOff, Color{0, 0, 0, 0});
    brightness_control_reset_brightness_override(app->brightness, BrightnessControlModuleStatusLights);
    free_views(app);
}

bool pairing_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<BleSettings*>(context);
    if (is_event(event, AppEventBleChanged)) {
        if (is_paired(last_status(app))) {
            dexi_event_loop_timer_stop(app->pairing_timer);  // only a pairing ends the five minutes
            scene_manager_replace_current_scene(app->frame->scenes, SceneIdConnected);
        }
    } else if (is_event(event, AppEventNameChanged)) {
        show_name(app);
    } else if (is_event(event, AppEventPairingTimeout)) {
        DEXI_LOG_I(kTag, "Pairing time is over");
        settings_frame_leave(app->frame);
    } else {
        return false;
    }
    return true;
}

// ---- Connected, forget -------------------------------------------------------------------------

void connected_enter(void* context) {
    auto* app = static_cast<BleSettings*>(context);
    settings_twin_status_build(&app->view, app->frame, "/ext/apps_assets/settings/images/checkmark_front_8x6.bin",
                               "/ext/apps_assets/settings/images/checkmark_back_12x10.bin", "Connected", nullptr);
    DEXI_LOG_I(kTag, "Phone paired");
    dexi_event_loop_timer_start(app->connected_timer, kConnectedMs);
}

void connected_exit(void* context) {
    auto* app = static_cast<BleSettings*>(context);
    dexi_event_loop_timer_stop(app->connected_timer);
    free_views(app);
}

bool connected_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<BleSettings*>(context);
    if (!is_event(event, AppEventConnectedOver)) return false;
    settings_frame_leave(app->frame);
    return true;
}

void forget_enter(void* context) {
    auto* app = static_cast<BleSettings*>(context);
    const char* const items[] = {"Forget device"};
    settings_twin_submenu_build(&app->submenu, app->frame, items, 1, 0);
}

bool forget_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<BleSettings*>(context);
    if (!is_event(event, 0)) return false;
    scene_manager_next_scene(app->frame->scenes, SceneIdForgetDeviceConfirm);
    return true;
}

void forget_confirm_enter(void* context) {
    auto* app = static_cast<BleSettings*>(context);
    const SettingsDialogTexts texts{"Forget device?", "Forget device?", nullptr, "Forget", "Cancel", kDangerColor, 0};
    settings_twin_dialog_build(&app->dialog, app->frame, &texts, 0);
}

bool forget_confirm_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<BleSettings*>(context);
    if (is_event(event, 0)) {
        if (!ble_forget(app->ble)) DEXI_LOG_W(kTag, "Pairing not forgotten");
        if (!ble_stop(app->ble)) DEXI_LOG_W(kTag, "Bluetooth did not stop");
        DEXI_LOG_I(kTag, "Phone forgotten");
        settings_frame_leave(app->frame);
    } else if (is_event(event, 1)) {
        scene_manager_previous_scene(app->frame->scenes);
    } else {
        return false;
    }
    return true;
}

const Scene kScenes[SceneIdCount] = {
    {pairing_enter, pairing_exit, pairing_event, 0},
    {connected_enter, connected_exit, connected_event, 0},
    {forget_enter, free_views, forget_event, 0},
    {forget_confirm_enter, free_views, forget_confirm_event, 0},
};
const Scene* const kSceneTable[SceneIdCount] = {&kScenes[0], &kScenes[1], &kScenes[2], &kScenes[3]};

BleServiceStatus read_status(Ble* ble) {
    BleState state{};
    if (!ble_get_state(ble, &state)) {
        DEXI_LOG_W(kTag, "Bluetooth state not read");
        return BleServiceStatusReady;
    }
    return state.status;
}

}  // namespace

int32_t ble_settings_entry(void* argument) {
    if (SettingsAppDescriptor* descriptor = settings_app_descriptor_from(argument)) {
        auto* ble = static_cast<Ble*>(dexi_record_open(RECORD_BLE));
        const BleServiceStatus status = read_status(ble);
        dexi_record_close(RECORD_BLE);
        const char* front = "ble_front_gray_8x8.bin";
        const char* back = "ble_back_11x11.bin";
        switch (status) {
        case BleServiceStatusAdvertising: front = "ble_front_8x8.bin"; back = "ble_back_11x11.bin"; break;
        case BleServiceStatusConnectable: front = "ble_front_paired_8x8.bin"; back = "ble_back_pairing_11x11.bin"; break;
        case BleServiceStatusConnected: front = "ble_front_checkmark_8x8.bin"; back = "ble_back_paired_11x11.bin"; break;
        case BleServiceStatusReady: break;
        default: DEXI_LOG_W(kTag, "Wrong state!"); break;
        }
        const std::string folder = "/ext/apps_assets/ble_settings/images/";
        settings_app_descriptor_set_titles(descriptor, "Bluetooth");
        settings_app_descriptor_set_icons(descriptor, (folder + front).c_str(), (folder + back).c_str());
        return 0;
    }
    auto* app = new BleSettings{};
    app->ble = static_cast<Ble*>(dexi_record_open(RECORD_BLE));
    app->names = static_cast<DeviceName*>(dexi_record_open(RECORD_DEVICE_NAME));
    app->lights = static_cast<StatusLights*>(dexi_record_open(RECORD_STATUS_LIGHTS));
    app->brightness = static_cast<BrightnessControl*>(dexi_record_open(RECORD_BRIGHTNESS_CONTROL));
    app->status = read_status(app->ble);
    const SettingsFrameConfig config{kAppId, "BLUETOOTH", kQueueDepth, kSceneTable, SceneIdCount, app};
    app->frame = settings_frame_alloc(&config);
    app->pairing_timer = dexi_event_loop_timer_alloc(app->frame->loop, on_timer, DexiEventLoopTimerTypeOnce, app);
    app->connected_timer = dexi_event_loop_timer_alloc(app->frame->loop, on_connected_timer, DexiEventLoopTimerTypeOnce, app);
    app->ble_events = dexi_pubsub_subscribe(ble_get_pubsub(app->ble), on_ble_status, app);
    app->name_events = dexi_pubsub_subscribe(device_name_get_pubsub(app->names), on_name, app);
    settings_frame_run(app->frame, is_paired(app->status) ? SceneIdForgetDevice : SceneIdPairingMode);
    dexi_pubsub_unsubscribe(device_name_get_pubsub(app->names), app->name_events);
    dexi_pubsub_unsubscribe(ble_get_pubsub(app->ble), app->ble_events);
    settings_frame_end_scenes(app->frame);
    dexi_event_loop_timer_free(app->connected_timer);
    dexi_event_loop_timer_free(app->pairing_timer);
    settings_frame_free(app->frame);
    for (const char* record : {RECORD_BRIGHTNESS_CONTROL, RECORD_STATUS_LIGHTS, RECORD_DEVICE_NAME, RECORD_BLE}) {
        dexi_record_close(record);
    }
    delete app;
    return 0;
}
