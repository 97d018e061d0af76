// Account settings: seven scenes on the settings frame. MQTT events (the MQTT thread) and Wi-Fi
// changes (its publisher) only store what they carry under a critical section and post; the code
// request's 3 s limit is a loop timer of the application's own loop.
#include "account_settings/account_settings.h"

#include <cstddef>
#include <cstdio>
#include <initializer_list>
#include <cstring>

#include "dexi/core/event_loop_timer.h"
#include "dexi/core/kernel.h"
#include "dexi/core/log.h"
#include "dexi/core/record.h"
#include "gui_modules/countdown.h"
#include "gui_modules/label.h"
#include "mqtt/mqtt.h"
#include "setting_provider/setting_provider.h"
#include "settings_helpers/settings_app_descriptor.h"
#include "settings_helpers/settings_frame.h"
#include "settings_helpers/settings_views.h"
#include "wifi/wifi.h"

namespace {

constexpr const char* kTag = "AccountSettings";
constexpr const char* kAppId = "account_settings";
constexpr uint32_t kQueueDepth = 4;
constexpr uint32_t kLinkTimeoutMs = 3000;
constexpr uint32_t kDangerColor = 0xFFED0018;
constexpr size_t kPinSize = 5;  // four characters and the terminator

enum AppEvent : uint32_t {
    AppEventAccountStateChange = 101,
    AppEventAccountLinkPin = 102,
    AppEventAccountLinkPinTimeout = 103,
    AppEventAccountLinkDone = 104,
    AppEventAccountUnlinked = 105,
    AppEventWifiDisconnected = 106,
    AppEventRequestPin = 107,
};

enum SceneId : uint32_t {
    SceneIdConnecting = 0,
    SceneIdNotLinkedMenu = 1,
    SceneIdLinkPin = 2,
    SceneIdError = 3,
    SceneIdLinkedInfo = 4,
    SceneIdLinkedMenu = 5,
    SceneIdUnlink = 6,
    SceneIdCount = 7,
};

struct AccountSettings {
    SettingsFrame* frame;
    Mqtt* mqtt;
    Wifi* wifi;
    DexiPubSubSubscription* mqtt_events;
    DexiStateSub* wifi_events;
    DexiEventLoopTimer* link_timeout_timer;
    // Written by the MQTT callback, read by the application, under a critical section.
    char received_pin[kPinSize];
    int64_t received_until;
    bool pin_arrived;
    char link_pin[kPinSize];
    int64_t pin_valid_untill;
    SettingsTwinSubmenu submenu;
    SettingsTwinDialog dialog;
    SettingsTwinStatus status;
    Widget* front_box;
    Widget* back_box;
    Label* front_code;
    Label* back_code;
    Countdown* countdown;
    Countdown* back_countdown;
};

bool is_event(const SceneManagerEvent* event, uint32_t value) {
    return event->type == SceneManagerEventTypeCustom && event->event == value;
}

MqttStatus status_of(AccountSettings* app) {
    return mqtt_get_status(app->mqtt);
}

std::string short_email(AccountSettings* app) {
    MqttSessionInfo info{nullptr, dexi_string_alloc(), nullptr, false};
    mqtt_get_session_info(app->mqtt, &info);
    const std::string email = account_settings_get_short_email(dexi_string_get_cstr(info.email));
    dexi_string_free(info.email);
    return email;
}

void open_wifi_settings(AccountSettings* app) {
    app->frame->left = true;
    desktop_replace_current_app(app->frame->desktop, "wifi_settings", nullptr);
}

void request_pin(AccountSettings* app) {
    {
        DexiCriticalSection section;
        app->pin_arrived = false;
    }
    dexi_event_loop_timer_start(app->link_timeout_timer, kLinkTimeoutMs);
    mqtt_request_link_pin(app->mqtt);  // a refused request ends in the time-out
}

void free_views(void* context) {
    auto* app = static_cast<AccountSettings*>(context);
    settings_frame_forward_ok(app->frame, true);
    settings_twin_submenu_free(&app->submenu);
    settings_twin_dialog_free(&app->dialog);
    settings_twin_status_free(&app->status);
    if (app->front_box == nullptr) return;
    gui_lock(app->frame->gui);
    widget_free(app->front_box);
    widget_free(app->back_box);
    gui_unlock(app->frame->gui);
    app->front_box = app->back_box = nullptr;
}

// ---- Connecting, menus, error ------------------------------------------------------------------

void connecting_enter(void* context) {
    auto* app = static_cast<AccountSettings*>(context);
    settings_twin_status_build(&app->status, app->frame, "/ext/apps_assets/shared/animations/spinner_front_8x8.anim",
                               "/ext/apps_assets/shared/animations/spinner_back_16x16.anim", "Connecting...", nullptr);
}

bool connecting_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<AccountSettings*>(context);
    if (is_event(event, AppEventAccountStateChange)) {
        const MqttStatus status = status_of(app);
        if (status == MqttStatusConnectedNotLinked) scene_manager_replace_current_scene(app->frame->scenes, SceneIdNotLinkedMenu);
        if (status == MqttStatusConnectedLinked) scene_manager_replace_current_scene(app->frame->scenes, SceneIdLinkedInfo);
        return true;
    }
    if (is_event(event, AppEventWifiDisconnected)) {
        open_wifi_settings(app);
        return true;
    }
    return false;
}

void not_linked_enter(void* context) {
    auto* app = static_cast<AccountSettings*>(context);
    settings_frame_forward_ok(app->frame, false);
    const char* const items[] = {"Get pairing code"};
    settings_twin_submenu_build(&app->submenu, app->frame, items, 1, 0);
}

bool not_linked_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<AccountSettings*>(context);
    if (is_event(event, 0)) {
        const MqttStatus status = status_of(app);
        if (status == MqttStatusConnectedLinked) scene_manager_replace_current_scene(app->frame->scenes, SceneIdLinkedInfo);
        else if (status == MqttStatusConnectedNotLinked) scene_manager_next_scene(app->frame->scenes, SceneIdLinkPin);
        else scene_manager_replace_current_scene(app->frame->scenes, SceneIdConnecting);
        return true;
    }
    if (is_event(event, AppEventAccountLinkDone)) {
        scene_manager_replace_current_scene(app->frame->scenes, SceneIdConnecting);
        return true;
    }
    if (is_event(event, AppEventWifiDisconnected)) {
        open_wifi_settings(app);
        return true;
    }
    return false;
}

void error_enter(void* context) {
    auto* app = static_cast<AccountSettings*>(context);
    settings_twin_status_build(&app->status, app->frame, "/ext/apps_assets/settings/images/error_front_7x7.bin",
                               "/ext/apps_assets/settings/images/error_back_10x10.bin", "Cannot connect", nullptr);
    DEXI_LOG_W(kTag, "No code from the cloud");
}

bool error_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<AccountSettings*>(context);
    if (!is_event(event, kSettingsFrameEventOk)) return false;
    open_wifi_settings(app);
    return true;
}

// ---- The code ----------------------------------------------------------------------------------

void account_url(char url[kAccountSettingsUrlSize]);

Widget* plain_box(Widget* parent, TkFlexFlow flow, int32_t gap) {
    Widget* box = widget_alloc(parent);
    TkObject* object = widget_get_object(box);
    tk_object_set_style_number(object, TkStyleBackgroundOpacity, 0);
    tk_object_set_scrollbar_mode(object, TkScrollbarOff);
    tk_object_set_style_number(object, TkStyleLayout, TkLayoutFlex);
    tk_object_set_style_number(object, TkStyleFlexFlow, flow);
    tk_object_set_style_number(object, TkStyleFlexCrossPlace, TkFlexAlignCenter);
    tk_object_set_style_number(object, TkStyleFlexMainPlace, TkFlexAlignCenter);
    tk_object_set_style_number(object, flow == TkFlexFlowRow ? TkStylePadColumn : TkStylePadRow, gap);
    return box;
}

Label* white(Widget* parent, const char* text) {
    Label* label = label_alloc(parent);
    label_set_text(label, text);
    label_set_text_color(label, Color{0xFF, 0xFF, 0xFF, 0xFF});
    return label;
}

// The code is copied where the scenes read it before the event reaches them.
bool take_pin(AccountSettings* app) {
    DexiCriticalSection section;
    if (!app->pin_arrived) return false;
    std::memcpy(app->link_pin, app->received_pin, sizeof(app->link_pin));
    app->pin_valid_untill = app->received_until;
    return true;
}

// GUI thread: the countdown reached zero; a new code is asked for from the application's thread.
void on_countdown_zero(void* context) {
    settings_frame_send_event(static_cast<AccountSettings*>(context)->frame, AppEventRequestPin);
}

void show_code(AccountSettings* app, bool with_code) {
    gui_lock(app->frame->gui);
    label_set_text(app->front_code, with_code ? app->link_pin : "....");
    label_set_text(app->back_code, with_code ? app->link_pin : "....");
    for (Countdown* countdown : {app->countdown, app->back_countdown}) {
        widget_set_visible(countdown_get_base(countdown), with_code);
        if (with_code) {
            countdown_begin(countdown, uint64_t(app->pin_valid_untill), CountdownDirectionTimeLeft, CountdownShowHourWhenNonZero);
        } else {
            countdown_stop(countdown);
        }
    }
    gui_unlock(app->frame->gui);
}

void link_pin_enter(void* context) {
    auto* app = static_cast<AccountSettings*>(context);
    char url[kAccountSettingsUrlSize];
    account_url(url);
    gui_lock(app->frame->gui);
    app->front_box = plain_box(app->frame->front_window, TkFlexFlowRow, 3);
    tk_object_set_size(widget_get_object(app->front_box), tk_percent(100), tk_percent(100));
    app->front_code = white(app->front_box, "....");
    label_set_font(app->front_code, GuiFontBf7x10);
    app->countdown = countdown_alloc(app->front_box);
    countdown_set_text_color(app->countdown, Color{0xA0, 0xA0, 0xA0, 0xFF});
    countdown_set_callback(app->countdown, on_countdown_zero, app);
    app->back_box = plain_box(app->frame->back_window, TkFlexFlowColumn, 5);
    tk_object_set_size(widget_get_object(app->back_box), tk_percent(100), tk_percent(100));
    Widget* line = plain_box(app->back_box, TkFlexFlowRow, 8);
    tk_object_set_width(widget_get_object(line), tk_percent(100));
    widget_set_height_content(line);
    app->back_code = white(line, "....");
    label_set_font(app->back_code, GuiFontBf7x10);
    app->back_countdown = countdown_alloc(line);
    countdown_set_text_color(app->back_countdown, Color{0xA0, 0xA0, 0xA0, 0xFF});
    Label* hint = label_alloc(app->back_box);
    label_set_text_fmt(hint, "Enter this code on\n%s", url);
    label_set_text_color(hint, Color{0x88, 0x88, 0x88, 0xFF});
    label_set_text_align(hint, TextAlignCenter);
    gui_unlock(app->frame->gui);
    show_code(app, false);
    request_pin(app);
}

bool link_pin_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<AccountSettings*>(context);
    if (is_event(event, kSettingsFrameEventOk) || is_event(event, AppEventRequestPin)) {
        show_code(app, false);
        request_pin(app);
    } else if (is_event(event, AppEventAccountLinkPin)) {
        if (!take_pin(app)) return true;
        dexi_event_loop_timer_stop(app->link_timeout_timer);
        DEXI_LOG_I(kTag, "Code shown, valid until %lld", static_cast<long long>(app->pin_valid_untill));
        show_code(app, true);
    } else if (is_event(event, AppEventAccountLinkPinTimeout)) {
        scene_manager_replace_current_scene(app->frame->scenes, SceneIdError);
    } else if (is_event(event, AppEventAccountLinkDone)) {
        scene_manager_replace_current_scene(app->frame->scenes, SceneIdConnecting);
    } else if (is_event(event, AppEventWifiDisconnected)) {
        open_wifi_settings(app);
    } else {
        return false;
    }
    return true;
}

void link_pin_exit(void* context) {
    auto* app = static_cast<AccountSettings*>(context);
    dexi_event_loop_timer_stop(app->link_timeout_timer);
    free_views(app);
}

// ---- Linked ------------------------------------------------------------------------------------

void linked_info_enter(void* context) {
    auto* app = static_cast<AccountSettings*>(context);
    const std::string email = short_email(app);
    DEXI_LOG_I(kTag, "Linked as %s", email.c_str());
    settings_twin_status_build(&app->status, app->frame, "/ext/apps_assets/account_settings/images/account_front_ok_8x8.bin",
                               "/ext/apps_assets/account_settings/images/account_back_11x11.bin", "Connected", email.c_str());
}

bool linked_info_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<AccountSettings*>(context);
    if (!is_event(event, kSettingsFrameEventOk)) return false;
    scene_manager_next_scene(app->frame->scenes, SceneIdLinkedMenu);
    return true;
}

void linked_menu_enter(void* context) {
    auto* app = static_cast<AccountSettings*>(context);
    settings_frame_forward_ok(app->frame, false);
    const char* const items[] = {"Unlink account"};
    settings_twin_submenu_build(&app->submenu, app->frame, items, 1, 0);
}

bool linked_menu_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<AccountSettings*>(context);
    if (is_event(event, 0)) scene_manager_next_scene(app->frame->scenes, SceneIdUnlink);
    else if (is_event(event, AppEventAccountUnlinked)) scene_manager_replace_current_scene(app->frame->scenes, SceneIdConnecting);
    else return false;
    return true;
}

// "Cancel" is chosen when the dialog opens, so Ok alone unlinks nothing.
void unlink_enter(void* context) {
    auto* app = static_cast<AccountSettings*>(context);
    settings_frame_forward_ok(app->frame, false);
    const std::string email = short_email(app);
    DEXI_LOG_I(kTag, "Unlink asked");
    const SettingsDialogTexts texts{"Unlink", "Unlink", email.c_str(), "Unlink", "Cancel", kDangerColor, 1};
    settings_twin_dialog_build(&app->dialog, app->frame, &texts, 0);
}

bool unlink_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<AccountSettings*>(context);
    if (is_event(event, 0)) {
        DEXI_LOG_I(kTag, "Unlinking");
        mqtt_unlink(app->mqtt);
        settings_frame_leave(app->frame);
    } else if (is_event(event, 1)) {
        scene_manager_previous_scene(app->frame->scenes);
    } else if (is_event(event, AppEventAccountUnlinked)) {
        scene_manager_replace_current_scene(app->frame->scenes, SceneIdConnecting);
    } else {
        return false;
    }
    return true;
}

const Scene kScenes[SceneIdCount] = {
    {connecting_enter, free_views, connecting_event, 0},  {not_linked_enter, free_views, not_linked_event, 0},
    {link_pin_enter, link_pin_exit, link_pin_event, 0},   {error_enter, free_views, error_event, 0},
    {linked_info_enter, free_views, linked_info_event, 0}, {linked_menu_enter, free_views, linked_menu_event, 0},
    {unlink_enter, free_views, unlink_event, 0},
};
const Scene* const kSceneTable[SceneIdCount] = {&kScenes[0], &kScenes[1], &kScenes[2], &kScenes[3],
                                              &kScenes[4], &kScenes[5], &kScenes[6]};

// ---- Inputs from other threads -----------------------------------------------------------------

void on_mqtt_event(const void* message, void* context) {
    auto* app = static_cast<AccountSettings*>(context);
    const auto* event = static_cast<const MqttEvent*>(message);
    switch (event->type) {
    case MqttEventTypeStatusChanged: settings_frame_send_event(app->frame, AppEventAccountStateChange); break;
    case MqttEventTypeLinkPinReceived: {
        {
            DexiCriticalSection section;
            std::snprintf(app->received_pin, sizeof(app->received_pin), "%s", event->link_pin_received.pin);
            app->received_until = event->link_pin_received.expires_at;
            app->pin_arrived = true;
        }
        settings_frame_send_event(app->frame, AppEventAccountLinkPin);
        break;
    }
    case MqttEventTypeLinkDone: settings_frame_send_event(app->frame, AppEventAccountLinkDone); break;
    case MqttEventTypeUnlinked: settings_frame_send_event(app->frame, AppEventAccountUnlinked); break;
    default: break;
    }
}

void on_wifi_info(const void* item, void* context) {
    if (static_cast<const WifiInfo*>(item)->state == WifiStateDisconnected) {
        settings_frame_send_event(static_cast<AccountSettings*>(context)->frame, AppEventWifiDisconnected);
    }
}

// The loop's own timer: no code within 3 s of the request, unless one arrived meanwhile.
void on_link_timeout(void* context) {
    auto* app = static_cast<AccountSettings*>(context);
    bool arrived;
    {
        DexiCriticalSection section;
        arrived = app->pin_arrived;
    }
    if (!arrived) settings_frame_send_event(app->frame, AppEventAccountLinkPinTimeout);
}

const SettingProviderStringInterface kUrl{nullptr, kAccountSettingsUrlDefault, kAccountSettingsUrlSize};
struct AccountSettingsFile {
    char account_url[kAccountSettingsUrlSize];
};
const SettingProviderSetting kMembers[] = {
    {"account_url", &kUrl, nullptr, offsetof(AccountSettingsFile, account_url), SettingProviderSettingTypeString},
};
const SettingProviderStructInterface kRootInterface{nullptr, kMembers, 1};
const SettingProviderSetting kRoot{nullptr, &kRootInterface, nullptr, 0, SettingProviderSettingTypeStruct};

void account_url(char url[kAccountSettingsUrlSize]) {
    AccountSettingsFile settings{};
    SettingProvider* provider = setting_provider_alloc("/data/settings.json", 1, nullptr, 0);
    setting_provider_load(provider, &kRoot, &settings);
    setting_provider_free(provider);
    std::snprintf(url, kAccountSettingsUrlSize, "%s", settings.account_url);
}

uint32_t first_scene(AccountSettings* app) {
    const MqttStatus status = status_of(app);
    if (status == MqttStatusConnectedLinked) return SceneIdLinkedInfo;
    WifiInfo info{};
    wifi_get_info(app->wifi, &info);
    if (info.state == WifiStateDisconnected) return SceneIdCount;
    return status == MqttStatusConnectedNotLinked ? SceneIdNotLinkedMenu : SceneIdConnecting;
}

}  // namespace

std::string account_settings_get_short_email(const std::string& email) {
    const size_t at = email.find('@');
    if (email.empty() || at == std::string::npos) return "";
    char text[160];
    std::snprintf(text, sizeof(text), "%c...%s", email[0], email.substr(at).c_str());
    return text;
}

int32_t account_settings_entry(void* argument) {
    if (SettingsAppDescriptor* descriptor = settings_app_descriptor_from(argument)) {
        auto* mqtt = static_cast<Mqtt*>(dexi_record_open(RECORD_MQTT));
        MqttSessionInfo info{nullptr, nullptr, nullptr, false};
        mqtt_get_session_info(mqtt, &info);
        dexi_record_close(RECORD_MQTT);
        settings_app_descriptor_set_titles(descriptor, "Account");
        settings_app_descriptor_set_icons(descriptor,
                                          info.is_valid ? "/ext/apps_assets/account_settings/images/account_front_ok_8x8.bin"
                                                        : "/ext/apps_assets/account_settings/images/account_front_gray_8x8.bin",
                                          "/ext/apps_assets/account_settings/images/account_back_11x11.bin");
        return 0;
    }
    auto* app = new AccountSettings{};
    app->mqtt = static_cast<Mqtt*>(dexi_record_open(RECORD_MQTT));
    app->wifi = static_cast<Wifi*>(dexi_record_open(RECORD_WIFI));
    const SettingsFrameConfig config{kAppId, "ACCOUNT", kQueueDepth, kSceneTable, SceneIdCount, app};
    app->frame = settings_frame_alloc(&config);
    settings_frame_forward_ok(app->frame, true);
    app->link_timeout_timer = dexi_event_loop_timer_alloc(app->frame->loop, on_link_timeout, DexiEventLoopTimerTypeOnce, app);
    const uint32_t first = first_scene(app);
    if (first == SceneIdCount) {
        DEXI_LOG_I(kTag, "No Wi-Fi: opening the Wi-Fi settings");
        open_wifi_settings(app);
        dexi_event_loop_run(app->frame->loop);
    } else {
        app->mqtt_events = dexi_pubsub_subscribe(mqtt_get_pubsub(app->mqtt), on_mqtt_event, app);
        app->wifi_events = dexi_state_subscribe(wifi_get_state(app->wifi), on_wifi_info, app);
        settings_frame_run(app->frame, first);
        dexi_state_unsubscribe(app->wifi_events);
        dexi_pubsub_unsubscribe(mqtt_get_pubsub(app->mqtt), app->mqtt_events);
    }
    settings_frame_end_scenes(app->frame);
    dexi_event_loop_timer_free(app->link_timeout_timer);
    settings_frame_free(app->frame);
    dexi_record_close(RECORD_WIFI);
    dexi_record_close(RECORD_MQTT);
    delete app;
    return 0;
}
