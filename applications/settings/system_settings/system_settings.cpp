// System settings: ten scenes on the settings frame. Choices of the twin menus and dialogs arrive
// as events from 0; the power service's USB changes as kEventUsbChanged (posted from its thread).
#include "system_settings/system_settings.h"

#include <cstdio>

#include "dexi/core/kernel.h"
#include "dexi/core/log.h"
#include "dexi/core/record.h"
#include "dexi_hal/nvm.h"
#include "gui_modules/label.h"
#include "gui_modules/var_item_list.h"
#include "power/power.h"
#include "settings_helpers/settings_app_descriptor.h"
#include "settings_helpers/settings_frame.h"
#include "settings_helpers/settings_views.h"
#include "settings_helpers/updater_port.h"

namespace {

// Runs the system settings: power actions, a live battery and USB readout, the developer mode flag
// and the factory reset. Going deeper pushes a title location and a scene together, and the way
// back has to remove both: go_back does it for buttons and the result timer, back_pops for the
// Back key. Restart and factory reset replace their dialog with the acting scene, so one location
// and one scene remain to take back. Callbacks on the GUI and power service threads post events to
// the frame, and the scenes do the work on the application's thread.
constexpr const char* kTag = "SystemSettings";
constexpr const char* kAppId = "system_settings";
constexpr uint32_t kQueueDepth = 4;
constexpr uint32_t kRestartDelayMs = 2500;
constexpr uint32_t kInfoPeriodMs = 500;
constexpr uint32_t kResultMs = 3000;
constexpr uint32_t kDangerColor = 0xFFED0018;
constexpr uint32_t kEventUsbChanged = 100;
// Off arrives as 200 and On as 201; the gaps between these bases keep the kinds of event from
// being taken for one another or for a choice.
constexpr uint32_t kEventDevMode = 200;  // + the selector's value
constexpr uint32_t kEventResultOver = 300;

enum SceneId : uint32_t {
    // The numbers index kSceneTable, so kScenes, kSceneTable and this list must keep the same
    // order.
    SceneMain = 0,
    ScenePower = 1,
    SceneDebug = 2,
    SceneFactoryReset = 3,
    SceneUnplug = 4,
    SceneShutDown = 5,
    SceneRestart = 6,
    SceneInfo = 7,
    SceneRestarting = 8,
    SceneResetting = 9,
    SceneCount = 10,
};

struct SystemSettings {
    SettingsFrame* frame;
    Power* power;
    DexiPubSubSubscription* power_events;
    DexiEventLoopTimer* result_timer;
    SettingsTwinSubmenu submenu;
    SettingsTwinDialog dialog;
    SettingsTwinStatus status;
    VarItemList* dev_front;
    VarItemList* dev_back;
    Label* info_front;
    Label* info_back;
};

// ---- Shared parts ------------------------------------------------------------------------------

// Back from a deeper scene: its location goes, and the scene manager goes back.
bool back_pops(SystemSettings* app, const SceneManagerEvent* event) {
    if (event->type != SceneManagerEventTypeBack) return false;
    // False is returned even after the pop: the scene manager then takes its own step back.
    // Returning true would keep the scene on screen with its title already gone.
    settings_frame_pop_location(app->frame);
    return false;
}

// For returns started by a button or the timer: no Back event is under way, so both halves of the
// step are made here.
void go_back(SystemSettings* app) {
    settings_frame_pop_location(app->frame);
    scene_manager_previous_scene(app->frame->scenes);
}

// On the way back each call must be matched by one go_back or back_pops. A scene put in place by
// scene_manager_replace_current_scene adds no location and needs no extra pop.
void enter_deeper(SystemSettings* app, const char* location, uint32_t scene) {
    settings_frame_push_location(app->frame, location);
    scene_manager_next_scene(app->frame->scenes, scene);
}

void free_views(void* context) {
    auto* app = static_cast<SystemSettings*>(context);
    // Resetting can be left with Back while its result timer runs; left running, it could end a
    // later visit to that scene too early.
    dexi_event_loop_timer_stop(app->result_timer);
    settings_twin_submenu_free(&app->submenu);
    settings_twin_dialog_free(&app->dialog);
    settings_twin_status_free(&app->status);
}

bool is_choice(const SceneManagerEvent* event, uint32_t choice) {
    return event->type == SceneManagerEventTypeCustom && event->event == choice;
}

void on_result_timer(void* context) {
    // Posts instead of going back at once, so the scene's own handler decides whether the event
    // still concerns it.
    settings_frame_send_event(static_cast<SystemSettings*>(context)->frame, kEventResultOver);
}

// ---- Main, Power -------------------------------------------------------------------------------

void main_enter(void* context) {
    auto* app = static_cast<SystemSettings*>(context);
    const char* const items[] = {"Power", "Debug", "Factory reset"};
    settings_twin_submenu_build(&app->submenu, app->frame, items, 3, 0);
}

// Main pushed no location, so Back is passed on without back_pops; popping here would take away a
// location it doesn't own.
bool main_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<SystemSettings*>(context);
    if (is_choice(event, 0)) enter_deeper(app, "POWER", ScenePower);
    else if (is_choice(event, 1)) enter_deeper(app, "DEBUG", SceneDebug);
    else if (is_choice(event, 2)) enter_deeper(app, "FACTORY RESET", SceneFactoryReset);
    else return false;
    return true;
}

void power_enter(void* context) {
    auto* app = static_cast<SystemSettings*>(context);
    const char* const items[] = {"Shut down", "Restart device", "Info"};
    settings_twin_submenu_build(&app->submenu, app->frame, items, 3, 0);
}

bool power_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<SystemSettings*>(context);
    if (is_choice(event, 0)) {
        // Shutting down waits for the USB cable to be out. Both scenes share the title, so Unplug
        // can later be replaced by the dialog without touching the location.
        enter_deeper(app, "SHUT DOWN", power_is_usb_connected(app->power) ? SceneUnplug : SceneShutDown);
    } else if (is_choice(event, 1)) {
        enter_deeper(app, "RESTART", SceneRestart);
    } else if (is_choice(event, 2)) {
        enter_deeper(app, "INFO", SceneInfo);
    } else {
        return back_pops(app, event);
    }
    return true;
}

// ---- Shut down ---------------------------------------------------------------------------------

void unplug_enter(void* context) {
    auto* app = static_cast<SystemSettings*>(context);
    settings_twin_status_build(&app->status, app->frame, "/ext/apps_assets/settings/images/warning_front_8x8.bin",
                               "/ext/apps_assets/settings/images/error_back_11x11.bin", "Unplug USB cable\nto continue",
                               nullptr);
}

bool unplug_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<SystemSettings*>(context);
    if (is_choice(event, kEventUsbChanged)) {
        // The event says that the USB state changed, not how, so the state is read again. If the
        // cable is still in, the scene stays. Replacing Unplug makes Back from the dialog lead to
        // Power.
        if (!power_is_usb_connected(app->power)) scene_manager_replace_current_scene(app->frame->scenes, SceneShutDown);
        return true;
    }
    return back_pops(app, event);
}

void shut_down_enter(void* context) {
    auto* app = static_cast<SystemSettings*>(context);
    const SettingsDialogTexts texts{"Shut down\ndevice??", "Shut down device?", nullptr, "Yes", "Cancel", kDangerColor, 0};
    settings_twin_dialog_build(&app->dialog, app->frame, &texts, 0);
}

bool shut_down_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<SystemSettings*>(context);
    if (is_choice(event, 0)) {
        // On success nothing more is done and the dialog stays until the device goes off. A
        // refusal would leave the user stuck in front of it, so the scene goes back.
        if (!power_off(app->power)) {
            DEXI_LOG_W(kTag, "Power off refused");
            go_back(app);
        }
        return true;
    }
    if (is_choice(event, 1)) {
        go_back(app);
        return true;
    }
    return back_pops(app, event);
}

// ---- Restart -----------------------------------------------------------------------------------

void restart_enter(void* context) {
    auto* app = static_cast<SystemSettings*>(context);
    const SettingsDialogTexts texts{"Restart device?", "Restart device?", nullptr, "Restart", "Cancel", 0, 0};
    settings_twin_dialog_build(&app->dialog, app->frame, &texts, 0);
}

bool restart_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<SystemSettings*>(context);
    if (is_choice(event, 0)) {
        scene_manager_replace_current_scene(app->frame->scenes, SceneRestarting);
        return true;
    }
    if (is_choice(event, 1)) {
        go_back(app);
        return true;
    }
    return back_pops(app, event);
}

void show_restarting(SystemSettings* app) {
    settings_twin_status_build(&app->status, app->frame, nullptr, nullptr, "Restarting device...", nullptr);
}

void restarting_enter(void* context) {
    auto* app = static_cast<SystemSettings*>(context);
    show_restarting(app);
    // Blocks the application's thread with the text already built; the loop handles no event until
    // the restart is requested.
    dexi_delay_ms(kRestartDelayMs);
    power_reboot(app->power, PowerRebootNormal);
}

bool swallow(const SceneManagerEvent* event, void* context) {
    (void)context;
    return event->type == SceneManagerEventTypeBack;
}

// ---- Info --------------------------------------------------------------------------------------

}  // namespace

// As GET /api/status reads the charger: a finished charge is a state of its own, so a full battery
// on USB is "Charged", never "Discharging".
const char* system_settings_charge_state_text(const PowerInfo* info) {
    if (info->is_full_charged) return "Charged";
    return info->is_charging ? "Charging" : "Discharging";
}

namespace {

void info_refresh(SystemSettings* app) {
    // Zeroed first, so a field that power_get_info doesn't fill is printed as 0.
    PowerInfo info{};
    power_get_info(app->power, &info);
    char text[320];
    // The #888888 marks colour the captions and need the formatting that info_label switches on.
    // Voltages and currents are divided by 1000, so 3870 is printed as 3.87. A text longer than
    // the buffer would be cut at 319 characters.
    std::snprintf(text, sizeof(text),
                  "#888888 Battery level:# %u%%\n#888888 State:# %s\n#888888 Battery volt:# %.2fV\n"
                  "#888888 Battery curr:# %.2fA\n#888888 Battery temp:# %.1fC\n#888888 USB volt:# %.2fV\n"
                  "#888888 USB current:# %.2fA\n",
                  unsigned(info.charge), system_settings_charge_state_text(&info), info.voltage_battery / 1000.0,
                  info.current_battery / 1000.0, double(power_get_temperature_battery_celsius(info.temperature_battery)),
                  info.voltage_usb / 1000.0, info.current_usb / 1000.0);
    // The lock covers the label updates alone; reading and formatting are finished before, so the
    // GUI isn't held up by the power service.
    gui_lock(app->frame->gui);
    label_set_text(app->info_front, text);
    label_set_text(app->info_back, text);
    gui_unlock(app->frame->gui);
}

Label* info_label(Widget* window) {
    Label* label = label_alloc(window);
    label_set_inline_text_color_formatting(label, true);
    label_set_text_color(label, Color{0xFF, 0xFF, 0xFF, 0xFF});
    label_set_long_content_mode(label, LabelLongContentModeWrap, 0);
    tk_object_set_width(widget_get_object(label_get_base(label)), tk_percent(100));
    widget_set_scrollbar_mode(window, WidgetScrollBarModeOff);
    return label;
}

void info_enter(void* context) {
    auto* app = static_cast<SystemSettings*>(context);
    gui_lock(app->frame->gui);
    app->info_front = info_label(app->frame->front_window);
    app->info_back = info_label(app->frame->back_window);
    // Seven lines in the back's normal font are taller than the room under the title.
    label_set_font(app->info_back, GuiFontTiny5_8);
    gui_unlock(app->frame->gui);
    // Called after the unlock, since info_refresh takes the lock itself. It fills the labels now,
    // not half a second later with the first tick.
    info_refresh(app);
    settings_frame_set_tick(app->frame, kInfoPeriodMs);
}

bool info_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<SystemSettings*>(context);
    if (is_choice(event, kSettingsFrameEventTick)) {
        info_refresh(app);
        return true;
    }
    return back_pops(app, event);
}

void info_exit(void* context) {
    auto* app = static_cast<SystemSettings*>(context);
    // The tick stops first, so no more refreshes are asked for while the labels are being freed.
    settings_frame_set_tick(app->frame, 0);
    gui_lock(app->frame->gui);
    label_free(app->info_front);
    label_free(app->info_back);
    gui_unlock(app->frame->gui);
}

// ---- Debug -------------------------------------------------------------------------------------

// GUI thread: the value goes to the application's thread.
void on_dev_mode(VarItem* item, void* context) {
    auto* app = static_cast<SystemSettings*>(context);
    // The value is 0 or 1, the position in kChoices, giving 200 or 201.
    settings_frame_send_event(app->frame, kEventDevMode + uint32_t(var_item_get_value(item)));
}

VarItemList* dev_mode_list(Widget* window, VarItemChangeCallback callback, void* context) {
    static const char* const kChoices[] = {"Off", "On"};
    VarItemList* list = var_item_list_alloc(window);
    tk_object_set_size(widget_get_object(var_item_list_get_base(list)), tk_percent(100), tk_percent(100));
    VarItem* item = var_item_list_add_selector(list, "Dev mode", nullptr, kChoices, 2, callback, context);
    // Both lists start from the stored flag, so the displays agree on entry.
    var_item_set_value(item, dexi_hal_nvm_is_flag_set(DexiHalNvmFlagDebug) ? 1 : 0);
    return list;
}

void debug_enter(void* context) {
    auto* app = static_cast<SystemSettings*>(context);
    gui_lock(app->frame->gui);
    app->dev_front = dev_mode_list(app->frame->front_window, on_dev_mode, app);
    // Without a callback: one change of the selector must post one event.
    app->dev_back = dev_mode_list(app->frame->back_window, nullptr, nullptr);
    gui_unlock(app->frame->gui);
}

bool debug_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<SystemSettings*>(context);
    // Just the two numbers that on_dev_mode can produce are accepted; the flag is written at once,
    // with no confirmation.
    if (event->type == SceneManagerEventTypeCustom && (event->event == kEventDevMode || event->event == kEventDevMode + 1)) {
        if (event->event == kEventDevMode + 1) {
            dexi_hal_nvm_set_flag(DexiHalNvmFlagDebug);
        } else {
            dexi_hal_nvm_reset_flag(DexiHalNvmFlagDebug);
        }
        DEXI_LOG_I(kTag, "Dev mode %s", event->event == kEventDevMode + 1 ? "on" : "off");
        return true;
    }
    return back_pops(app, event);
}

void debug_exit(void* context) {
    auto* app = static_cast<SystemSettings*>(context);
    gui_lock(app->frame->gui);
    var_item_list_free(app->dev_front);
    var_item_list_free(app->dev_back);
    gui_unlock(app->frame->gui);
}

// ---- Factory reset -----------------------------------------------------------------------------

void factory_reset_enter(void* context) {
    auto* app = static_cast<SystemSettings*>(context);
    const SettingsDialogTexts texts{"Reset\ndevice?", "Reset the device? All user\ndata will be erased", nullptr,
                                    "Reset", "Cancel", kDangerColor, 0};
    settings_twin_dialog_build(&app->dialog, app->frame, &texts, 0);
}

bool factory_reset_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<SystemSettings*>(context);
    if (is_choice(event, 0)) {
        // The location pushed for the dialog stays, and serves Resetting until go_back or
        // back_pops removes it.
        scene_manager_replace_current_scene(app->frame->scenes, SceneResetting);
        return true;
    }
    if (is_choice(event, 1)) {
        go_back(app);
        return true;
    }
    return back_pops(app, event);
}

void show_result(SystemSettings* app, const char* front_icon, const char* back_icon, const char* header,
                 const char* additional) {
    // Resetting already shows "Restarting device..." in the same app->status; building over it
    // without freeing would lose the handles of the first views.
    settings_twin_status_free(&app->status);
    settings_twin_status_build(&app->status, app->frame, front_icon, back_icon, header, additional);
}

// One session is asked for; a refusal is shown instead of asking again for ever (the battery rule
// can refuse as long as the battery stays low). The battery-low result stays until Back; any
// other failure goes back after a while. A reset that fails after "/ext" was formatted restarts
// the device with its error shown, since the device cannot go on without its files.
void resetting_enter(void* context) {
    auto* app = static_cast<SystemSettings*>(context);
    show_restarting(app);
    dexi_delay_ms(kRestartDelayMs);
    const UpdaterPortStatus session = updater_port_session_start();
    if (session == UpdaterPortStatusBatteryLow) {
        DEXI_LOG_W(kTag, "Factory reset refused: battery low");
        // Read to choose the wording: a charging device is reported as charging, otherwise the
        // user is asked to charge it. The refusal itself came from the updater.
        PowerInfo info{};
        power_get_info(app->power, &info);
        if (info.is_charging) {
            show_result(app, "/ext/apps_assets/firmware/images/charging_battery_front_8x8.bin",
                        "/ext/apps_assets/firmware/images/error_back_11x11.bin", "Battery is charging...",
                        "40% needed to reset");
        } else {
            show_result(app, "/ext/apps_assets/firmware/images/low_battery_front_8x8.bin",
                        "/ext/apps_assets/firmware/images/error_back_11x11.bin", "Charge your KUVO Bar",
                        "40% needed to reset");
        }
        // No timer is started on this path, so resetting_event gets no kEventResultOver and the
        // message waits for the key.
        return;
    }
    if (session != UpdaterPortStatusOk) {
        DEXI_LOG_E(kTag, "Factory reset: no update session (%u)", unsigned(session));
        show_result(app, "/ext/apps_assets/firmware/images/error_front_8x8.bin",
                    "/ext/apps_assets/firmware/images/error_back_11x11.bin", "Reset failed", "Cannot start reset");
        // A timer rather than a delay keeps the loop running, so Back works during these three
        // seconds; otherwise on_result_timer posts the event that goes back.
        dexi_event_loop_timer_start(app->result_timer, kResultMs);
        return;
    }
    const UpdaterPortStatus reset = updater_port_factory_reset();
    // The session is closed whatever the reset returned; the two early returns above had no open
    // session to close.
    updater_port_session_stop();
    if (reset == UpdaterPortStatusOk) return;  // the updater restarts the device into the installer
    DEXI_LOG_E(kTag, "Factory reset failed (%u)", unsigned(reset));
    show_result(app, "/ext/apps_assets/firmware/images/error_front_8x8.bin",
                "/ext/apps_assets/firmware/images/error_back_11x11.bin", "Reset failed", "Restarting device...");
    // A blocking delay here, unlike the timer above, leaves no chance to go back before the
    // restart.
    dexi_delay_ms(kResultMs);
    power_reboot(app->power, PowerRebootNormal);
}

bool resetting_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<SystemSettings*>(context);
    if (is_choice(event, kEventResultOver)) {
        go_back(app);
        return true;
    }
    return back_pops(app, event);
}

// Info and Debug have exit handlers of their own because their labels and lists aren't among the
// parts free_views releases. The result timer isn't started in either, so they needn't stop it.
const Scene kScenes[SceneCount] = {
    {main_enter, free_views, main_event, 0},
    {power_enter, free_views, power_event, 0},
    {debug_enter, debug_exit, debug_event, 0},
    {factory_reset_enter, free_views, factory_reset_event, 0},
    {unplug_enter, free_views, unplug_event, 0},
    {shut_down_enter, free_views, shut_down_event, 0},
    {restart_enter, free_views, restart_event, 0},
    {info_enter, info_exit, info_event, 0},
    {restarting_enter, free_views, swallow, 0},
    {resetting_enter, free_views, resetting_event, 0},
};
const Scene* const kSceneTable[SceneCount] = {&kScenes[0], &kScenes[1], &kScenes[2], &kScenes[3], &kScenes[4],
                                              &kScenes[5], &kScenes[6], &kScenes[7], &kScenes[8], &kScenes[9]};

// The power service's thread: only posts.
void on_power_event(const void* message, void* context) {
    auto* app = static_cast<SystemSettings*>(context);
    // Other power events are dropped. The message isn't passed on; unplug_event asks for the state
    // itself, so nothing of the service's memory is used after this call.
    if (static_cast<const PowerEvent*>(message)->type == PowerEventUsbConnectionStateUpdate) {
        settings_frame_send_event(app->frame, kEventUsbChanged);
    }
}

void run() {
    auto* app = new SystemSettings{};
    app->power = static_cast<Power*>(dexi_record_open(RECORD_POWER));
    const SettingsFrameConfig config{kAppId, "SYSTEM", kQueueDepth, kSceneTable, SceneCount, app};
    app->frame = settings_frame_alloc(&config);
    // Created before the first scene and freed after the last, because free_views stops it on
    // exit.
    app->result_timer = dexi_event_loop_timer_alloc(app->frame->loop, on_result_timer, DexiEventLoopTimerTypeOnce, app);
    app->power_events = dexi_pubsub_subscribe(power_get_pubsub(app->power), on_power_event, app);
    settings_frame_run(app->frame, SceneMain);
    // Ends the scenes while the timer and the frame are alive: their exit handlers use both.
    settings_frame_end_scenes(app->frame);
    // Must come before settings_frame_free, or on_power_event could post to a freed frame from the
    // power service's thread.
    dexi_pubsub_unsubscribe(power_get_pubsub(app->power), app->power_events);
    dexi_event_loop_timer_free(app->result_timer);
    settings_frame_free(app->frame);
    dexi_record_close(RECORD_POWER);
    delete app;
}

}  // namespace

// With a descriptor the menu title and icons are filled in and no service is opened; run is for a
// real start.
int32_t system_settings_entry(void* argument) {
    if (SettingsAppDescriptor* descriptor = settings_app_descriptor_from(argument)) {
        settings_app_descriptor_set_titles(descriptor, "System");
        settings_app_descriptor_set_icons(descriptor, "/ext/apps_assets/system_settings/images/system_settings_front_8x8.bin",
                                          "/ext/apps_assets/system_settings/images/system_settings_back_11x11.bin");
        return 0;
    }
    run();
    return 0;
}
