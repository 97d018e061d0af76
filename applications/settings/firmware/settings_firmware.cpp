// Firmware settings: six scenes on the settings frame. The updater's callbacks (its threads) only
// post events; progress figures are handed over in two atomics.
#include "firmware/settings_firmware.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "dexi/core/event_loop_timer.h"
#include "dexi/core/log.h"
#include "dexi/core/record.h"
#include "dexi_hal/version.h"
#include "gui_modules/image.h"
#include "gui_modules/label.h"
#include "gui_modules/progress_bar.h"
#include "gui_modules/var_item_list.h"
#include "power/power.h"
#include "settings_helpers/settings_app_descriptor.h"
#include "settings_helpers/settings_frame.h"
#include "settings_helpers/settings_views.h"
#include "settings_helpers/updater_port.h"

namespace {

constexpr const char* kTag = "SettingsFirmware";
constexpr const char* kAppId = "firmware";
constexpr const char* kImages = "/ext/apps_assets/firmware/images/";
constexpr uint32_t kQueueDepth = 8;
constexpr uint32_t kInstallColor = 0xFF22C55E;
constexpr Color kGrey{0x88, 0x88, 0x88, 0xFF};
constexpr Color kWhite{0xFF, 0xFF, 0xFF, 0xFF};
constexpr uint32_t kEventCheckDone = 100;     // + UpdaterPortCheckResult
constexpr uint32_t kEventProgress = 200;
constexpr uint32_t kEventDownloadDone = 300;  // + UpdaterPortStatus
constexpr uint32_t kEventResultOver = 400;
constexpr uint32_t kEventAutoUpdate = 500;    // + the switch

enum SceneId : uint32_t {
    SceneMain = 0,
    SceneSettings = 1,
    SceneDialog = 2,
    SceneCheck = 3,
    SceneDownload = 4,
    SceneResult = 5,
    SceneCount = 6,
};

struct ResultPreset {
    const char* front_image;
    const char* front_text;
    const char* back_image;
    const char* back_primary;
    const char* back_auxiliary;
    uint32_t timeout_ms;  // 0: until Back
};

enum Preset : uint8_t { PresetUpToDate, PresetCheckFailed, PresetDownloadFailed, PresetBatteryCharging, PresetBatteryLow };

const ResultPreset kPresets[] = {
    {"checkmark_front_8x8.bin", "Up to date", "checkmark_back_11x11.bin", "Firmware is up to date", "Current version %s", 3000},
    {"error_front_8x8.bin", "Check failed", "error_back_11x11.bin", "Check failed", "Cannot reach the update server", 3000},
    {"error_front_8x8.bin", "Download failed", "error_back_11x11.bin", "Download failed", "Cannot download file", 4000},
    {"charging_battery_front_8x8.bin", "Charging to 40%\nto start update...", "error_back_11x11.bin", "Battery is charging...",
     "40% needed to start update", 0},
    {"low_battery_front_8x8.bin", "Charge device up\nto 40% to update", "error_back_11x11.bin", "Charge your KUVO Bar",
     "40% needed to start update", 0},
};

struct SettingsFirmware {
    SettingsFrame* frame;
    Power* power;
    DexiEventLoopTimer* result_timer;
    UpdaterPortCheckInfo info;
    Preset preset;
    std::atomic<uint32_t> received;
    std::atomic<uint32_t> total;
    SettingsTwinSubmenu submenu;
    SettingsTwinDialog dialog;
    SettingsTwinStatus status;
    VarItemList* switch_front;
    VarItemList* switch_back;
    Widget* front_box;
    Widget* back_box;
    Label* front_percent;
    Label* back_percent;
    ProgressBar* front_bar;
    ProgressBar* back_bar;
};

std::string image(const char* name) {
    return std::string(kImages) + name;
}

bool is_event(const SceneManagerEvent* event, uint32_t value) {
    return event->type == SceneManagerEventTypeCustom && event->event == value;
}

// Back to the scene before, or to the settings menu when there is none.
void go_back(SettingsFirmware* app) {
    if (!scene_manager_previous_scene(app->frame->scenes)) settings_frame_leave(app->frame);
}

void show_result(SettingsFirmware* app, Preset preset) {
    app->preset = preset;
    scene_manager_next_scene(app->frame->scenes, SceneResult);
}

// ---- Main and settings -------------------------------------------------------------------------

void main_enter(void* context) {
    auto* app = static_cast<SettingsFirmware*>(context);
    const char* const items[] = {"Check for update", "Settings"};
    settings_twin_submenu_build(&app->submenu, app->frame, items, 2, 0);
}

void main_exit(void* context) {
    settings_twin_submenu_free(&static_cast<SettingsFirmware*>(context)->submenu);
}

bool main_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<SettingsFirmware*>(context);
    if (is_event(event, 0)) {
        scene_manager_next_scene(app->frame->scenes, SceneCheck);
    } else if (is_event(event, 1)) {
        settings_frame_push_location(app->frame, "SETTINGS");
        scene_manager_next_scene(app->frame->scenes, SceneSettings);
    } else {
        return false;
    }
    return true;
}

void on_auto_update(VarItem* item, void* context) {
    settings_frame_send_event(static_cast<SettingsFirmware*>(context)->frame, kEventAutoUpdate + uint32_t(var_item_get_value(item)));
}

VarItemList* auto_update_list(Widget* window, bool enabled, VarItemChangeCallback callback, void* context) {
    VarItemList* list = var_item_list_alloc(window);
    tk_object_set_size(widget_get_object(var_item_list_get_base(list)), tk_percent(100), tk_percent(100));
    VarItem* item = var_item_list_add_switch(list, "Auto-update", callback, context);
    var_item_set_value(item, enabled ? 1 : 0);
    return list;
}

void settings_enter(void* context) {
    auto* app = static_cast<SettingsFirmware*>(context);
    bool enabled = false;
    if (!updater_port_get_auto_update(&enabled)) DEXI_LOG_W(kTag, "No updater settings");
    gui_lock(app->frame->gui);
    app->switch_front = auto_update_list(app->frame->front_window, enabled, on_auto_update, app);
    app->switch_back = auto_update_list(app->frame->back_window, enabled, nullptr, nullptr);
    gui_unlock(app->frame->gui);
}

void settings_exit(void* context) {
    auto* app = static_cast<SettingsFirmware*>(context);
    gui_lock(app->frame->gui);
    var_item_list_free(app->switch_front);
    var_item_list_free(app->switch_back);
    gui_unlock(app->frame->gui);
}

bool settings_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<SettingsFirmware*>(context);
    if (event->type == SceneManagerEventTypeBack) {
        settings_frame_pop_location(app->frame);
        return false;
    }
    if (!is_event(event, kEventAutoUpdate) && !is_event(event, kEventAutoUpdate + 1)) return false;
    if (!updater_port_set_auto_update(event->event == kEventAutoUpdate + 1)) DEXI_LOG_E(kTag, "Auto-update not saved");
    return true;
}

// ---- Check -------------------------------------------------------------------------------------

constexpr uint32_t kCheckPollMs = 200;

void check_enter(void* context) {
    auto* app = static_cast<SettingsFirmware*>(context);
    settings_twin_status_build(&app->status, app->frame, "/ext/apps_assets/shared/animations/spinner_front_8x8.anim",
                               "/ext/apps_assets/shared/animations/spinner_back_16x16.anim", "Checking...", nullptr);
    gui_lock(app->frame->gui);
    status_view_set_header(app->status.back, "Checking for update...");
    gui_unlock(app->frame->gui);
    if (updater_port_check_start()) {
        settings_frame_set_tick(app->frame, kCheckPollMs);
    } else {
        settings_frame_send_event(app->frame, kEventCheckDone + UpdaterPortCheckResultFailure);
    }
}

void check_exit(void* context) {
    auto* app = static_cast<SettingsFirmware*>(context);
    settings_frame_set_tick(app->frame, 0);
    settings_twin_status_free(&app->status);
}

// A failed check is a result of its own: "up to date" would tell the owner something nobody knows.
bool check_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<SettingsFirmware*>(context);
    UpdaterPortCheckResult finished = UpdaterPortCheckResultNone;
    if (is_event(event, kSettingsFrameEventTick)) {
        if (updater_port_check_finished(&finished)) settings_frame_send_event(app->frame, kEventCheckDone + finished);
        return true;
    }
    if (event->type != SceneManagerEventTypeCustom || event->event < kEventCheckDone ||
        event->event > kEventCheckDone + UpdaterPortCheckResultNone) {
        return false;
    }
    const auto result = static_cast<UpdaterPortCheckResult>(event->event - kEventCheckDone);
    if (result == UpdaterPortCheckResultAvailable) {
        scene_manager_replace_current_scene(app->frame->scenes, SceneDialog);
    } else {
        if (result != UpdaterPortCheckResultNotAvailable) DEXI_LOG_W(kTag, "Update check failed");
        scene_manager_previous_scene(app->frame->scenes);
        show_result(app, result == UpdaterPortCheckResultNotAvailable ? PresetUpToDate : PresetCheckFailed);
    }
    return true;
}

// ---- Dialog ------------------------------------------------------------------------------------

void dialog_enter(void* context) {
    auto* app = static_cast<SettingsFirmware*>(context);
    updater_port_get_check_info(&app->info);
    DEXI_LOG_I(kTag, "Update available: %s", dexi_string_get_cstr(app->info.version));
    const SettingsDialogTexts texts{"Update available", "Update available", dexi_string_get_cstr(app->info.version),
                                    "Install", "Cancel", kInstallColor, 0};
    settings_twin_dialog_build(&app->dialog, app->frame, &texts, 0);
}

void dialog_exit(void* context) {
    settings_twin_dialog_free(&static_cast<SettingsFirmware*>(context)->dialog);
}

void install(SettingsFirmware* app) {
    const UpdaterPortStatus status = updater_port_session_start();
    if (status == UpdaterPortStatusOk) {
        scene_manager_replace_current_scene(app->frame->scenes, SceneDownload);  // Back leaves to what was before the dialog
    } else if (status == UpdaterPortStatusBatteryLow) {
        PowerInfo info{};
        power_get_info(app->power, &info);
        show_result(app, info.is_charging ? PresetBatteryCharging : PresetBatteryLow);
    } else {
        DEXI_LOG_W(kTag, "No update session (%u)", unsigned(status));
        go_back(app);
    }
}

bool dialog_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<SettingsFirmware*>(context);
    if (is_event(event, 0)) {
        install(app);
        return true;
    }
    if (!is_event(event, 1)) return false;
    if (!scene_manager_search_and_switch_to_previous_scene(app->frame->scenes, SceneMain)) {
        scene_manager_replace_current_scene(app->frame->scenes, SceneMain);
    }
    return true;
}

// ---- Download ----------------------------------------------------------------------------------

void on_progress(uint32_t received, uint32_t total, void* context) {
    auto* app = static_cast<SettingsFirmware*>(context);
    app->received = received;
    app->total = total;
    settings_frame_send_event(app->frame, kEventProgress);
}

void on_download_done(UpdaterPortStatus status, void* context) {
    settings_frame_send_event(static_cast<SettingsFirmware*>(context)->frame, kEventDownloadDone + status);
}

Label* text(Widget* parent, const char* content, Color color) {
    Label* label = label_alloc(parent);
    label_set_text(label, content);
    label_set_text_color(label, color);
    return label;
}

Widget* column(Widget* parent, int32_t gap) {
    Widget* box = widget_alloc(parent);
    TkObject* object = widget_get_object(box);
    tk_object_set_size(object, tk_percent(100), tk_percent(100));
    tk_object_set_style_number(object, TkStyleBackgroundOpacity, 0);
    tk_object_set_style_number(object, TkStyleLayout, TkLayoutFlex);
    tk_object_set_style_number(object, TkStyleFlexFlow, TkFlexFlowColumn);
    tk_object_set_style_number(object, TkStyleFlexMainPlace, TkFlexAlignCenter);
    tk_object_set_style_number(object, TkStylePadRow, gap);
    tk_object_set_style_number(object, TkStylePadLeft, 3);
    tk_object_set_style_number(object, TkStylePadRight, 3);
    return box;
}

Widget* row(Widget* parent) {
    Widget* box = widget_alloc(parent);
    TkObject* object = widget_get_object(box);
    tk_object_set_width(object, tk_percent(100));
    widget_set_height_content(box);
    tk_object_set_style_number(object, TkStyleBackgroundOpacity, 0);
    tk_object_set_style_number(object, TkStyleLayout, TkLayoutFlex);
    tk_object_set_style_number(object, TkStyleFlexFlow, TkFlexFlowRow);
    tk_object_set_style_number(object, TkStyleFlexMainPlace, TkFlexAlignSpaceBetween);
    tk_object_set_style_number(object, TkStyleFlexCrossPlace, TkFlexAlignCenter);
    return box;
}

ProgressBar* bar(Widget* parent, int32_t height) {
    ProgressBar* progress = progress_bar_alloc(parent);
    tk_object_set_size(widget_get_object(progress_bar_get_base(progress)), tk_percent(100), height);
    return progress;
}

// The file name: the URL's last part without its extension.
std::string file_name(const char* url) {
    std::string name = url;
    const size_t slash = name.rfind('/');
    if (slash != std::string::npos) name = name.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name = name.substr(0, dot);
    return name;
}

void download_enter(void* context) {
    auto* app = static_cast<SettingsFirmware*>(context);
    gui_lock(app->frame->gui);
    app->front_box = column(app->frame->front_window, 2);
    Widget* front_row = row(app->front_box);
    text(front_row, "Downloading", kWhite);
    app->front_percent = text(front_row, "0%", kWhite);
    app->front_bar = bar(app->front_box, 4);
    app->back_box = column(app->frame->back_window, 4);
    Widget* back_row = row(app->back_box);
    Widget* title = row(back_row);
    widget_set_width_content(title);
    tk_object_set_style_number(widget_get_object(title), TkStylePadColumn, 4);
    image_set_source(image_alloc(title), image("download_12x12.bin").c_str());
    text(title, "Downloading", kWhite);
    app->back_percent = text(back_row, "0%", kWhite);
    app->back_bar = bar(app->back_box, 8);
    Label* name = text(app->back_box, file_name(dexi_string_get_cstr(app->info.url)).c_str(), kGrey);
    label_set_text_font_size(name, LabelFontSizeSmall);
    label_set_text_align(name, TextAlignCenter);
    widget_set_width(label_get_base(name), 150);
    gui_unlock(app->frame->gui);
    app->received = 0;
    app->total = 0;
    const UpdaterPortStatus status = updater_port_install(&app->info, on_progress, on_download_done, app);
    if (status != UpdaterPortStatusOk) on_download_done(status, app);
}

void download_exit(void* context) {
    auto* app = static_cast<SettingsFirmware*>(context);
    updater_port_install_cancel();
    gui_lock(app->frame->gui);
    widget_free(app->front_box);
    widget_free(app->back_box);
    gui_unlock(app->frame->gui);
}

bool download_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<SettingsFirmware*>(context);
    if (event->type == SceneManagerEventTypeBack) {
        updater_port_abort_download();
        return true;
    }
    if (is_event(event, kEventProgress)) {
        const uint32_t total = app->total;
        const uint8_t percent = total == 0 ? 0 : uint8_t(uint64_t(app->received) * 100 / total);
        gui_lock(app->frame->gui);
        label_set_text_fmt(app->front_percent, "%hhu%%", percent);
        label_set_text_fmt(app->back_percent, "%hhu%%", percent);
        progress_bar_set_value(app->front_bar, percent);
        progress_bar_set_value(app->back_bar, percent);
        gui_unlock(app->frame->gui);
        return true;
    }
    if (event->type != SceneManagerEventTypeCustom || event->event < kEventDownloadDone ||
        event->event > kEventDownloadDone + UpdaterPortStatusUnavailable) {
        return false;
    }
    const auto status = static_cast<UpdaterPortStatus>(event->event - kEventDownloadDone);
    if (status == UpdaterPortStatusDownloadAbort) {
        go_back(app);
    } else if (status != UpdaterPortStatusOk) {
        scene_manager_previous_scene(app->frame->scenes);
        show_result(app, PresetDownloadFailed);
    }
    return true;  // success: the updater takes over
}

// ---- Result ------------------------------------------------------------------------------------

void on_result_timer(void* context) {
    settings_frame_send_event(static_cast<SettingsFirmware*>(context)->frame, kEventResultOver);
}

void result_enter(void* context) {
    auto* app = static_cast<SettingsFirmware*>(context);
    const ResultPreset& preset = kPresets[app->preset];
    DEXI_LOG_I(kTag, "Result: %s", preset.back_primary);
    char auxiliary[96];
    std::snprintf(auxiliary, sizeof(auxiliary), preset.back_auxiliary, version_get_version(version_get()));
    settings_twin_status_build(&app->status, app->frame, image(preset.front_image).c_str(), image(preset.back_image).c_str(),
                               preset.back_primary, auxiliary);
    gui_lock(app->frame->gui);
    status_view_set_header(app->status.front, preset.front_text);
    status_view_set_additional_text(app->status.front, "");
    gui_unlock(app->frame->gui);
    if (preset.timeout_ms != 0) dexi_event_loop_timer_start(app->result_timer, preset.timeout_ms);
}

void result_exit(void* context) {
    auto* app = static_cast<SettingsFirmware*>(context);
    dexi_event_loop_timer_stop(app->result_timer);
    settings_twin_status_free(&app->status);
}

bool result_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<SettingsFirmware*>(context);
    if (!is_event(event, kEventResultOver)) return false;
    go_back(app);
    return true;
}

const Scene kScenes[SceneCount] = {
    {main_enter, main_exit, main_event, 0},
    {settings_enter, settings_exit, settings_event, 0},
    {dialog_enter, dialog_exit, dialog_event, 0},
    {check_enter, check_exit, check_event, 0},
    {download_enter, download_exit, download_event, 0},
    {result_enter, result_exit, result_event, 0},
};
const Scene* const kSceneTable[SceneCount] = {&kScenes[0], &kScenes[1], &kScenes[2], &kScenes[3], &kScenes[4], &kScenes[5]};

}  // namespace

int32_t settings_firmware_app_entry(void* argument) {
    if (SettingsAppDescriptor* descriptor = settings_app_descriptor_from(argument)) {
        settings_app_descriptor_set_titles(descriptor, "Firmware");
        settings_app_descriptor_set_icons(descriptor, "/ext/apps_assets/firmware/images/microchip_front_8x8.bin",
                                          "/ext/apps_assets/firmware/images/microchip_back_11x11.bin");
        if (updater_port_check_result() == UpdaterPortCheckResultAvailable) dexi_string_set_str(descriptor->menu_extra, "New");
        return 0;
    }
    auto* app = new SettingsFirmware{};
    app->power = static_cast<Power*>(dexi_record_open(RECORD_POWER));
    app->info = {dexi_string_alloc(), dexi_string_alloc(), dexi_string_alloc()};
    const SettingsFrameConfig config{kAppId, "FIRMWARE", kQueueDepth, kSceneTable, SceneCount, app};
    app->frame = settings_frame_alloc(&config);
    app->result_timer = dexi_event_loop_timer_alloc(app->frame->loop, on_result_timer, DexiEventLoopTimerTypeOnce, app);
    settings_frame_run(app->frame, updater_port_check_result() == UpdaterPortCheckResultAvailable ? SceneDialog : SceneMain);
    settings_frame_end_scenes(app->frame);
    dexi_event_loop_timer_free(app->result_timer);
    settings_frame_free(app->frame);
    for (DexiString* text : {app->info.version, app->info.url, app->info.sha256}) dexi_string_free(text);
    dexi_record_close(RECORD_POWER);
    delete app;
    return 0;
}
