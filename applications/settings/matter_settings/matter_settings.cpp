// Smart home settings: seven scenes on the settings frame. Matter events (the Matter service's
// thread) only post; the Wi-Fi link is read by a loop timer of the application's own loop, so no
// other thread can call into the application after it ended.
#include "matter_settings/matter_settings.h"

#include <cstring>
#include <initializer_list>

#include "dexi/core/event_loop_timer.h"
#include "dexi/core/kernel.h"
#include "dexi/core/log.h"
#include "dexi/core/record.h"
#include "gui_modules/image.h"
#include "gui_modules/label.h"
#include "gui_modules/qr_code.h"
#include "matter/matter.h"
#include "power/power.h"
#include "settings_helpers/settings_app_descriptor.h"
#include "settings_helpers/settings_frame.h"
#include "settings_helpers/settings_views.h"
#include "wifi/wifi.h"

namespace {

// Runs the smart home settings as a stack of scenes on one settings frame, with MatterSettings as
// the context they share. A commissioning change goes from the Matter service's publication
// through on_matter_event into the frame's event queue, then to progress_event, which swaps the
// current scene for the matching progress or result screen. Main offers its menu when a controller
// is paired and otherwise gives way to Pairing, which depends on the Wi-Fi state that the timer
// keeps in link_up. Scenes build their views on entry and free_views releases them on exit, so
// views belong to one scene at a time.
constexpr const char* kTag = "MatterSettings";
constexpr const char* kAppId = "matter_settings";
constexpr uint32_t kQueueDepth = 8;
constexpr uint32_t kWifiPollMs = 2000;
constexpr uint32_t kRebootDelayMs = 2500;
constexpr uint32_t kDangerColor = 0xFFED0018;
constexpr int32_t kQrSize = 50;

// Loop events from 100 on; menu choices from 0.
enum AppEvent : uint32_t {
    // The first three are 100 plus the service's commissioning status, as on_matter_event computes
    // them, so their values are tied to that enumeration. They must also stay consecutive, because
    // progress_event turns the distance from the first into an index.
    AppEventMatterCommStart = 101,
    AppEventMatterCommComplete = 102,
    AppEventMatterCommFail = 103,
    AppEventSwitchToPairing = 110,
};

enum SceneId : uint32_t {
    // The number is the index into kSceneTable, so a new scene needs its entry in kScenes and
    // kSceneTable at the same position.
    SceneIdMain = 0,
    SceneIdPairing = 1,
    SceneIdCommissionStart = 2,
    SceneIdCommissionDone = 3,
    SceneIdCommissionFail = 4,
    SceneIdReboot = 5,
    SceneIdForgetConfirm = 6,
    SceneIdCount = 7,
};

struct MatterSettings {
    SettingsFrame* frame;
    MatterSrv* matter;
    Wifi* wifi;
    Power* power;
    DexiPubSubSubscription* events;
    DexiEventLoopTimer* wifi_timer;
    bool link_up;
    SettingsTwinSubmenu submenu;
    SettingsTwinDialog dialog;
    SettingsTwinStatus status;
    Widget* code_view;
};

// The type is tested as well as the number because 0 is a real menu choice: an event of another
// type carrying 0 must not count as the first item.
bool is_event(const SceneManagerEvent* event, uint32_t value) {
    return event->type == SceneManagerEventTypeCustom && event->event == value;
}

void read_link(MatterSettings* app) {
    WifiInfo info{};
    // A failed read returns before the assignment, so link_up keeps its earlier value instead of
    // reporting a lost link.
    if (wifi_get_info(app->wifi, &info) != WifiStatusOk) {
        DEXI_LOG_E("WifiPoller", "wifi_get_info_failed: %d", 0);
        return;
    }
    app->link_up = info.state == WifiStateConnected;
}

void on_wifi_timer(void* context) {
    read_link(static_cast<MatterSettings*>(context));
}

// Back from a scene: towards Main when it stands below, else to the menu.
bool back_to_main_or_menu(MatterSettings* app) {
    // False leaves Back to the scene manager, which steps back towards Main. Main is missing from
    // the stack when it replaced itself with Pairing for want of a controller; the application is
    // left then, and true marks Back as handled.
    if (scene_manager_has_previous_scene(app->frame->scenes, SceneIdMain)) return false;
    settings_frame_leave(app->frame);
    return true;
}

void free_views(void* context) {
    auto* app = static_cast<MatterSettings*>(context);
    settings_twin_submenu_free(&app->submenu);
    settings_twin_dialog_free(&app->dialog);
    settings_twin_status_free(&app->status);
    if (app->code_view) {
        gui_lock(app->frame->gui);
        widget_free(app->code_view);
        gui_unlock(app->frame->gui);
        // Cleared so the exit of the next scene doesn't free the card again.
        app->code_view = nullptr;
    }
}

void status(MatterSettings* app, const char* front_icon, const char* back_icon, const char* header, const char* additional) {
    settings_twin_status_build(&app->status, app->frame, front_icon, back_icon, header, additional);
}

// ---- Main --------------------------------------------------------------------------------------

void main_enter(void* context) {
    auto* app = static_cast<MatterSettings*>(context);
    // With no controller paired there is nothing to forget, so the menu is skipped. The change is
    // posted rather than made here, so main_event carries it out after this handler has returned.
    if (matter_commissioned_fabrics(app->matter).count == 0) {
        settings_frame_send_event(app->frame, AppEventSwitchToPairing);
        return;
    }
    const char* const items[] = {"Pair new controller", "Forget all pairings"};
    // A choice arrives as the item's position, so the order of items and the tests in main_event
    // must change together.
    settings_twin_submenu_build(&app->submenu, app->frame, items, 2, 0);
}

bool main_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<MatterSettings*>(context);
    if (is_event(event, AppEventSwitchToPairing)) {
        // Replacing takes Main off the stack. Were it kept, Back from Pairing would enter Main
        // again, which would find no controller and send the user straight to Pairing.
        scene_manager_replace_current_scene(app->frame->scenes, SceneIdPairing);
    } else if (is_event(event, 0)) {
        scene_manager_next_scene(app->frame->scenes, SceneIdPairing);
    } else if (is_event(event, 1)) {
        scene_manager_next_scene(app->frame->scenes, SceneIdForgetConfirm);
    } else {
        return false;
    }
    return true;
}

// ---- Pairing -----------------------------------------------------------------------------------

Label* black_text(Widget* parent, const char* text, uint32_t rgb) {
    Label* label = label_alloc(parent);
    label_set_text(label, text);
    // The low byte of rgb becomes the first component. The callers pass greys such as 0x444444,
    // for which the order makes no difference.
    label_set_text_color(label, Color{uint8_t(rgb), uint8_t(rgb >> 8), uint8_t(rgb >> 16), 0xFF});
    return label;
}

// The white card of the back display: the Matter logo and word, the manual code and the QR code.
Widget* code_view_alloc(Widget* parent, const char* qr_payload, const char* manual_code) {
    Widget* card = widget_alloc(parent);
    TkObject* object = widget_get_object(card);
    tk_object_set_size(object, tk_percent(100), tk_percent(100));
    tk_object_set_style_color(object, TkStyleBackgroundColor, kTkColorWhite);
    tk_object_set_style_number(object, TkStyleBackgroundOpacity, kTkOpacityCover);
    tk_object_set_style_number(object, TkStyleRadius, 4);
    tk_object_set_scrollbar_mode(object, TkScrollbarOff);
    for (TkStyleProperty side : {TkStylePadLeft, TkStylePadRight, TkStylePadTop, TkStylePadBottom}) {
        tk_object_set_style_number(object, side, 6);
    }
    Image* logo = image_alloc(card);
    image_set_source(logo, "/ext/apps_assets/matter_settings/images/matter_back_14x14.bin");
    widget_set_align(image_get_base(logo), AlignTopLeft);
    // The logo is drawn white, as every picture of the back display: on the white card it is black.
    TkObject* picture = tk_object_get_child(widget_get_object(image_get_base(logo)), 0);
    tk_object_set_style_color(picture, TkStyleImageRecolor, kTkColorBlack);
    tk_object_set_style_number(picture, TkStyleImageRecolorOpacity, kTkOpacityCover);
    Label* word = black_text(card, "matter", 0x000000);
    widget_set_pos(label_get_base(word), 19, 1);
    Label* caption = black_text(card, "Manual code", 0x444444);
    widget_set_align(label_get_base(caption), AlignBottomLeft);
    widget_set_pos_y(label_get_base(caption), -11);
    Label* code = black_text(card, manual_code, 0x000000);
    label_set_font(code, GuiFontArkNumeralsCondensed10);
    widget_set_align(label_get_base(code), AlignBottomLeft);
    QRCode* qr = qr_code_alloc(card);
    qr_code_set_size(qr, kQrSize);
    qr_code_set_data(qr, qr_payload, std::strlen(qr_payload));
    widget_set_align(qr_code_get_base(qr), AlignRightMid);
    return card;
}

void pairing_enter(void* context) {
    auto* app = static_cast<MatterSettings*>(context);
    if (!app->link_up) {
        settings_frame_leave(app->frame);  // the desktop is asked for the Wi-Fi settings instead
        // The frame is still valid after the request to leave, because matter_settings_entry frees
        // it after settings_frame_run has returned.
        desktop_replace_current_app(app->frame->desktop, "wifi_settings", nullptr);
        return;
    }
    DexiString* qr = dexi_string_alloc();
    DexiString* manual = dexi_string_alloc();
    if (matter_enable_commissioning(app->matter, qr, manual) == 0) {
        DEXI_LOG_E(kTag, "Commissioning window not opened");
        status(app, "/ext/apps_assets/settings/images/cross_front_7x7.bin",
               "/ext/apps_assets/settings/images/cross_back_10x11.bin", "Cannot connect", nullptr);
    } else {
        // The two displays differ here, so the status part is filled by hand instead of through
        // status(). Setting gui, front and back in app->status lets free_views release them with
        // the usual helper.
        gui_lock(app->frame->gui);
        app->status.gui = app->frame->gui;
        app->status.front = status_view_alloc(app->frame->front_window, GuiDisplayIdFront);
        status_view_set_icon(app->status.front, "/ext/apps_assets/settings/images/info_front_7x7.bin");
        status_view_set_header(app->status.front, "Look at back\nscreen");
        app->status.back = status_view_alloc(app->frame->back_window, GuiDisplayIdBack);
        widget_set_visible(status_view_get_base(app->status.back), false);
        app->code_view = code_view_alloc(app->frame->back_window, dexi_string_get_cstr(qr), dexi_string_get_cstr(manual));
        gui_unlock(app->frame->gui);
    }
    dexi_string_free(qr);
    dexi_string_free(manual);
}

bool back_or_menu_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<MatterSettings*>(context);
    if (event->type != SceneManagerEventTypeBack) return false;
    return back_to_main_or_menu(app);
}

// ---- Commissioning -----------------------------------------------------------------------------

void commission_start_enter(void* context) {
    status(static_cast<MatterSettings*>(context), "/ext/apps_assets/settings/images/spinner_front_7x7.bin",
           "/ext/apps_assets/settings/images/spinner_back_16x16.bin", "Connecting...", "Might take a few minutes");
    gui_lock(static_cast<MatterSettings*>(context)->frame->gui);
    // The hint about the duration is meant for the back display, so the front text is emptied
    // after the build. The view is reached directly, hence the lock.
    status_view_set_additional_text(static_cast<MatterSettings*>(context)->status.front, "");
    gui_unlock(static_cast<MatterSettings*>(context)->frame->gui);
}

bool commission_start_event(const SceneManagerEvent* event, void*) {
    // True marks Back as handled, so the scene stays. It ends through progress_event, which
    // start_events asks first and which brings the done or failed scene.
    return event->type == SceneManagerEventTypeBack;  // nothing interrupts the commissioning
}

void commission_done_enter(void* context) {
    status(static_cast<MatterSettings*>(context), "/ext/apps_assets/settings/images/checkmark_front_8x6.bin",
           "/ext/apps_assets/settings/images/checkmark_back_12x10.bin", "Connected", nullptr);
}

// Also the outcome shown when forget_confirm_event cannot send the reset.
void commission_fail_enter(void* context) {
    status(static_cast<MatterSettings*>(context), "/ext/apps_assets/settings/images/cross_front_7x7.bin",
           "/ext/apps_assets/settings/images/cross_back_10x11.bin", "Cannot connect", nullptr);
}

// ---- Forgetting --------------------------------------------------------------------------------

// Forgetting every controller is asked first, "Cancel" preselected, so Ok alone forgets nothing.
void forget_confirm_enter(void* context) {
    auto* app = static_cast<MatterSettings*>(context);
    // The buttons report their position, "Forget" 0 and "Cancel" 1, and the closing 1 selects
    // "Cancel" at the start.
    const SettingsDialogTexts texts{"Forget all?", "Forget all pairings?", "The device restarts", "Forget", "Cancel",
                                    kDangerColor, 1};
    settings_twin_dialog_build(&app->dialog, app->frame, &texts, 0);
}

bool forget_confirm_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<MatterSettings*>(context);
    if (is_event(event, 0)) {
        // The restart follows only if the reset could be sent. Both outcomes replace the question,
        // so Back can't return to it; after a failure it leads to Main, which still lies below.
        if (matter_factory_reset(app->matter)) {
            scene_manager_replace_current_scene(app->frame->scenes, SceneIdReboot);
        } else {
            DEXI_LOG_E(kTag, "Matter reset not sent");
            scene_manager_replace_current_scene(app->frame->scenes, SceneIdCommissionFail);
        }
        return true;
    }
    if (is_event(event, 1)) {
        scene_manager_previous_scene(app->frame->scenes);
        return true;
    }
    return false;
}

void reboot_enter(void* context) {
    auto* app = static_cast<MatterSettings*>(context);
    status(app, "/ext/apps_assets/settings/images/spinner_front_7x7.bin",
           "/ext/apps_assets/settings/images/spinner_back_16x16.bin", "Restarting device...", nullptr);
    // Blocks the application's thread, so no event is handled meanwhile. The status has to be
    // built first, or nothing would announce the restart.
    dexi_delay_ms(kRebootDelayMs);
    power_reboot(app->power, PowerRebootNormal);
}

bool swallow(const SceneManagerEvent* event, void*) {
    return event->type == SceneManagerEventTypeBack;
}

// Commissioning progress replaces whatever scene shows.
bool progress_event(MatterSettings* app, const SceneManagerEvent* event) {
    static const struct {
        uint32_t event;
        uint32_t scene;
    } kProgress[] = {{AppEventMatterCommStart, SceneIdCommissionStart},
                     {AppEventMatterCommComplete, SceneIdCommissionDone},
                     {AppEventMatterCommFail, SceneIdCommissionFail}};
    static const char* const kNames[] = {"started", "complete", "failed"};
    for (const auto& step : kProgress) {
        if (!is_event(event, step.event)) continue;
        // The names follow the order of the event numbers: 102 - 101 = 1 gives "complete".
        DEXI_LOG_I(kTag, "Commissioning %s", kNames[step.event - AppEventMatterCommStart]);
        // The stack keeps its depth, so a Main below stays there for Back. If Main itself is
        // showing, it is the scene replaced, and Back from the result then leaves the application.
        scene_manager_replace_current_scene(app->frame->scenes, step.scene);
        return true;
    }
    return false;
}

// Puts progress_event in front of a scene's own handler. The || stops at the first true, so the
// inner handler sees just the events that aren't commissioning progress.
#define WITH_PROGRESS(name, inner)                                               \
    bool name(const SceneManagerEvent* event, void* context) {                   \
        auto* app = static_cast<MatterSettings*>(context);                       \
        return progress_event(app, event) || inner(event, context);              \
    }
WITH_PROGRESS(main_events, main_event)
WITH_PROGRESS(pairing_events, back_or_menu_event)
WITH_PROGRESS(start_events, commission_start_event)
WITH_PROGRESS(result_events, back_or_menu_event)

const Scene kScenes[SceneIdCount] = {
    {main_enter, free_views, main_events, 0},
    {pairing_enter, free_views, pairing_events, 0},
    {commission_start_enter, free_views, start_events, 0},
    {commission_done_enter, free_views, result_events, 0},
    {commission_fail_enter, free_views, result_events, 0},
    {reboot_enter, free_views, swallow, 0},
    {forget_confirm_enter, free_views, forget_confirm_event, 0},
};
const Scene* const kSceneTable[SceneIdCount] = {&kScenes[0], &kScenes[1], &kScenes[2], &kScenes[3],
                                              &kScenes[4], &kScenes[5], &kScenes[6]};

// The Matter service's thread: only posts.
void on_matter_event(const void* message, void* context) {
    auto* app = static_cast<MatterSettings*>(context);
    const auto* event = static_cast<const MatterEvent*>(message);
    if (event->type != MatterEventTypeCommissioning || event->commissioning.status == MatterCommissioningStatusNeverStarted) {
        return;
    }
    // A status of 2 is posted as 102, AppEventMatterCommComplete. The scene change itself happens
    // later, on the application's thread.
    settings_frame_send_event(app->frame, 100 + event->commissioning.status);
}

}  // namespace

// Called in two ways: with a descriptor it fills in the menu title and icons and returns without
// opening a service; otherwise it runs the application until it is left.
int32_t matter_settings_entry(void* argument) {
    if (SettingsAppDescriptor* descriptor = settings_app_descriptor_from(argument)) {
        settings_app_descriptor_set_titles(descriptor, "Smart home");
        settings_app_descriptor_set_icons(descriptor, "/ext/apps_assets/matter_settings/images/house_front_8x8.bin",
                                          "/ext/apps_assets/matter_settings/images/house_back_11x11.bin");
        return 0;
    }
    auto* app = new MatterSettings{};
    app->matter = static_cast<MatterSrv*>(dexi_record_open(RECORD_MATTER));
    app->wifi = static_cast<Wifi*>(dexi_record_open(RECORD_WIFI));
    app->power = static_cast<Power*>(dexi_record_open(RECORD_POWER));
    const SettingsFrameConfig config{kAppId, "SMART HOME", kQueueDepth, kSceneTable, SceneIdCount, app};
    app->frame = settings_frame_alloc(&config);
    app->wifi_timer = dexi_event_loop_timer_alloc(app->frame->loop, on_wifi_timer, DexiEventLoopTimerTypePeriodic, app);
    // The timer first fires after 2000 ms, but Main may go to Pairing at once. Without this read
    // link_up would still be false and a connected device would be sent to the Wi-Fi settings.
    read_link(app);
    dexi_event_loop_timer_start(app->wifi_timer, kWifiPollMs);
    // Subscribed once app->frame exists, because on_matter_event posts to it from another thread
    // as soon as an event comes.
    app->events = dexi_pubsub_subscribe(matter_get_pubsub(app->matter), on_matter_event, app);
    settings_frame_run(app->frame, SceneIdMain);
    // Ended before the frame is taken down, so no event is posted to a frame already freed.
    dexi_pubsub_unsubscribe(matter_get_pubsub(app->matter), app->events);
    settings_frame_end_scenes(app->frame);
    dexi_event_loop_timer_free(app->wifi_timer);
    settings_frame_free(app->frame);
    for (const char* record : {RECORD_POWER, RECORD_WIFI, RECORD_MATTER}) dexi_record_close(record);
    delete app;
    return 0;
}
