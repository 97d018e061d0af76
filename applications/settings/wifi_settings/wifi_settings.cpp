// Wi-Fi settings: five scenes on the settings frame. The model's callback (the Wi-Fi service's
// publisher thread) only posts kEventStateChange; everything else runs in the application's thread.
#include "wifi_settings/wifi_settings.h"

#include <string>

#include "dexi/core/log.h"
#include "settings_helpers/settings_app_descriptor.h"
#include "settings_helpers/settings_frame.h"
#include "settings_helpers/settings_views.h"
#include "wifi_settings/wifi_settings_views.h"

namespace {

// Runs the Wi-Fi settings as scenes that follow the model's state. Without a saved network it
// opens on the how-to-connect screen, otherwise on the state screen, where OK leads to a menu and
// from there to the IP address or the question whether to forget the network. A change in the
// service arrives as an event without data, and the scenes that depend on it ask the model again.
// All handlers share one WifiSettings object, whose views exist only between the enter and exit of
// their scene.
constexpr const char* kAppId = "wifi_settings";
constexpr uint32_t kQueueDepth = 4;
constexpr uint32_t kDangerColor = 0xFFED0018;
// Kept clear of the row and button numbers 0 and 1, because menu_event and forget_event receive
// both kinds.
constexpr uint32_t kEventStateChange = 100;

// The values index kSceneTable and must follow the order of kScenes.
enum SceneId : uint32_t {
    SceneIdNotConnected = 0,
    SceneIdState = 1,
    SceneIdMenu = 2,
    SceneIdInfo = 3,
    SceneIdForget = 4,
    SceneIdCount = 5,
};

struct WifiSettings {
    SettingsFrame* frame;
    WifiModel* model;
    WifiNotConnectedView not_connected;
    WifiStateView state;
    SettingsTwinSubmenu submenu;
    SettingsTwinDialog dialog;
    SettingsTwinStatus info;
};

// The type is compared as well, so that a Back event that happens to carry 0 is not taken for the
// first row.
bool is_event(const SceneManagerEvent* event, uint32_t value) {
    return event->type == SceneManagerEventTypeCustom && event->event == value;
}

// A state change that leaves no network saved brings the how-to-connect screen.
bool to_not_connected_if_none(WifiSettings* app) {
    // A true result means the caller's scene has been replaced, so the caller must not touch its
    // own views afterwards.
    if (wifi_model_get_state(app->model) != WifiModelStateNotConfigured) return false;
    scene_manager_replace_current_scene(app->frame->scenes, SceneIdNotConnected);
    return true;
}

void on_model(void* context) {
    // Needs app->frame, which is why the entry sets this callback only after the frame has been
    // allocated.
    settings_frame_send_event(static_cast<WifiSettings*>(context)->frame, kEventStateChange);
}

// ---- Not connected -----------------------------------------------------------------------------

void not_connected_enter(void* context) {
    auto* app = static_cast<WifiSettings*>(context);
    char url[kWifiSettingsUrlSize];
    // Reads the settings file before the GUI lock is taken, so the GUI does not wait for storage.
    wifi_settings_help_url(url);
    Gui* gui = app->frame->gui;
    gui_lock(gui);
    // The back part is placed on the root of the system layer, not in the frame's back window as
    // in the state scene.
    Widget* system_back = gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdSystem), GuiDisplayIdBack);
    wifi_not_connected_view_alloc(&app->not_connected, app->frame->front_window, system_back, url);
    gui_unlock(gui);
}

void not_connected_exit(void* context) {
    auto* app = static_cast<WifiSettings*>(context);
    gui_lock(app->frame->gui);
    wifi_not_connected_view_free(&app->not_connected);
    gui_unlock(app->frame->gui);
}

// Moves on to the state scene as soon as a network is saved or connected. The event counts as
// handled even when nothing changes.
bool not_connected_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<WifiSettings*>(context);
    if (!is_event(event, kEventStateChange)) return false;
    if (wifi_model_get_state(app->model) != WifiModelStateNotConfigured) {
        scene_manager_replace_current_scene(app->frame->scenes, SceneIdState);
    }
    return true;
}

// ---- State -------------------------------------------------------------------------------------

void state_refresh(WifiSettings* app) {
    // Asks the model first and takes the GUI lock only to set the view, so the lock is not held
    // during calls to the Wi-Fi service. The view must already be allocated.
    DexiString* ssid = dexi_string_alloc();
    wifi_model_get_ssid(app->model, ssid);
    const bool connected = wifi_model_get_state(app->model) == WifiModelStateConnected;
    gui_lock(app->frame->gui);
    wifi_state_view_set(&app->state, connected, dexi_string_get_cstr(ssid));
    gui_unlock(app->frame->gui);
    dexi_string_free(ssid);
}

void state_enter(void* context) {
    auto* app = static_cast<WifiSettings*>(context);
    gui_lock(app->frame->gui);
    wifi_state_view_alloc(&app->state, app->frame->front_window, app->frame->back_window);
    // Released before state_refresh, which takes the lock itself.
    gui_unlock(app->frame->gui);
    state_refresh(app);
}

void state_exit(void* context) {
    auto* app = static_cast<WifiSettings*>(context);
    gui_lock(app->frame->gui);
    wifi_state_view_free(&app->state);
    gui_unlock(app->frame->gui);
}

bool state_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<WifiSettings*>(context);
    if (is_event(event, kSettingsFrameEventOk)) {
        scene_manager_next_scene(app->frame->scenes, SceneIdMenu);
        return true;
    }
    if (!is_event(event, kEventStateChange)) return false;
    // Refreshes only if the scene is still the current one; after a replacement its view is no
    // longer there to be set.
    if (!to_not_connected_if_none(app)) state_refresh(app);
    return true;
}

// ---- Menu, Info, Forget ------------------------------------------------------------------------

void menu_enter(void* context) {
    auto* app = static_cast<WifiSettings*>(context);
    // The submenu needs OK for choosing a row, so the frame stops turning it into
    // kSettingsFrameEventOk. menu_exit switches that on again for the state and info scenes, which
    // wait for that event.
    settings_frame_forward_ok(app->frame, false);
    const char* const items[] = {"View IP address", "Forget network"};
    settings_twin_submenu_build(&app->submenu, app->frame, items, 2, 0);
}

void menu_exit(void* context) {
    auto* app = static_cast<WifiSettings*>(context);
    settings_twin_submenu_free(&app->submenu);
    settings_frame_forward_ok(app->frame, true);
}

// Events 0 and 1 are the rows in the order of items. A state change matters only if no network is
// left, as the rows themselves do not depend on the connection.
bool menu_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<WifiSettings*>(context);
    if (is_event(event, 0)) scene_manager_next_scene(app->frame->scenes, SceneIdInfo);
    else if (is_event(event, 1)) scene_manager_next_scene(app->frame->scenes, SceneIdForget);
    else if (is_event(event, kEventStateChange)) to_not_connected_if_none(app);
    else return false;
    return true;
}

// The address is put into the view once, at build time, so showing a new one takes a rebuild.
void info_enter(void* context) {
    auto* app = static_cast<WifiSettings*>(context);
    DexiString* ip = dexi_string_alloc();
    wifi_model_get_ip(app->model, ip);
    settings_twin_status_build(&app->info, app->frame, nullptr, nullptr, "IP address:", dexi_string_get_cstr(ip));
    dexi_string_free(ip);
}

void info_exit(void* context) {
    settings_twin_status_free(&static_cast<WifiSettings*>(context)->info);
}

bool info_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<WifiSettings*>(context);
    if (is_event(event, kSettingsFrameEventOk)) {
        scene_manager_previous_scene(app->frame->scenes);
        return true;
    }
    if (!is_event(event, kEventStateChange)) return false;
    if (!to_not_connected_if_none(app)) {
        // Calls the scene's own handlers directly to rebuild the view with the present address.
        // The scene manager is not involved, so the scene and the way back stay as they are.
        info_exit(app);
        info_enter(app);
    }
    return true;
}

void forget_enter(void* context) {
    auto* app = static_cast<WifiSettings*>(context);
    // Keeps OK for the dialog's buttons, as in menu_enter; forget_exit gives it back to the frame.
    settings_frame_forward_ok(app->frame, false);
    const SettingsDialogTexts texts{"Forget network?", "Forget network?", nullptr, "Forget", "Cancel", kDangerColor, 0};
    settings_twin_dialog_build(&app->dialog, app->frame, &texts, 0);
}

void forget_exit(void* context) {
    auto* app = static_cast<WifiSettings*>(context);
    settings_twin_dialog_free(&app->dialog);
    settings_frame_forward_ok(app->frame, true);
}

// Event 0 is "Forget" and 1 is "Cancel", the order of the button texts. After forgetting, the
// application is left instead of returning to the menu. State changes are taken without any
// action, so they cannot replace the scene while the question is open.
bool forget_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<WifiSettings*>(context);
    if (is_event(event, 0)) {
        wifi_model_forget(app->model);
        settings_frame_leave(app->frame);
    } else if (is_event(event, 1)) {
        scene_manager_previous_scene(app->frame->scenes);
    } else {
        return is_event(event, kEventStateChange);  // leaving anyway, or deciding
    }
    return true;
}

// Each row gives the enter, exit and event handlers in that order, at the position of its SceneId.
const Scene kScenes[SceneIdCount] = {
    {not_connected_enter, not_connected_exit, not_connected_event, 0},
    {state_enter, state_exit, state_event, 0},
    {menu_enter, menu_exit, menu_event, 0},
    {info_enter, info_exit, info_event, 0},
    {forget_enter, forget_exit, forget_event, 0},
};
const Scene* const kSceneTable[SceneIdCount] = {&kScenes[0], &kScenes[1], &kScenes[2], &kScenes[3], &kScenes[4]};

// Both icon tables are indexed by WifiModelState, so their order must follow that enum.
const char* const kFrontIcons[] = {"wifi_front_gray_8x8.bin", "wifi_front_error_8x8.bin", "wifi_front_ok_8x8.bin"};
const char* const kBackIcons[] = {"wifi_back_11x11.bin", "wifi_back_error_11x11.bin", "wifi_back_ok_11x11.bin"};

}  // namespace

int32_t wifi_settings_entry(void* argument) {
    if (SettingsAppDescriptor* descriptor = settings_app_descriptor_from(argument)) {
        // A model without a callback, alive just long enough to read the state that picks the
        // icons.
        WifiModel* model = wifi_model_alloc();
        const WifiModelState state = wifi_model_get_state(model);
        wifi_model_free(model);
        settings_app_descriptor_set_titles(descriptor, "Wi-Fi");
        const std::string folder = "/ext/apps_assets/wifi_settings/images/";
        settings_app_descriptor_set_icons(descriptor, (folder + kFrontIcons[state]).c_str(), (folder + kBackIcons[state]).c_str());
        return 0;
    }
    auto* app = new WifiSettings{};
    app->model = wifi_model_alloc();
    const SettingsFrameConfig config{kAppId, "WI-FI", kQueueDepth, kSceneTable, SceneIdCount, app};
    app->frame = settings_frame_alloc(&config);
    settings_frame_forward_ok(app->frame, true);
    // Set before the state is read for the first scene, so a change after that reading still
    // arrives as an event and the scene can correct itself.
    wifi_model_set_state_callback(app->model, on_model, app);
    settings_frame_run(app->frame, wifi_model_get_state(app->model) == WifiModelStateNotConfigured ? SceneIdNotConnected
                                                                                                  : SceneIdState);
    wifi_model_set_state_callback(app->model, nullptr, nullptr);
    settings_frame_end_scenes(app->frame);
    // Goes before the frame, because its subscription leads to on_model, which posts to that
    // frame.
    wifi_model_free(app->model);
    settings_frame_free(app->frame);
    delete app;
    return 0;
}
