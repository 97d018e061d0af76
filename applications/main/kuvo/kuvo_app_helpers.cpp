// What the timer application's scenes share: presets, custom events, transitions, the status
// lights, smart-home switch, loader priority and front blanking, the breadcrumb, navigation back
// to Start, the slot's preset and the application's configuration.
#include "kuvo/kuvo_app_i.h"

#include <cstring>

#include "dexi/core/check.h"
#include "dexi/core/log.h"
#include "dexi/core/record.h"
#include "matter/matter.h"
#include "updater/updater.h"
#include "widgets/kuvo_widget_util.h"

namespace {

// Gathers the steps that several scenes repeat, so that a scene mainly decides when they happen.
// Helpers that change widgets take the GUI lock themselves, except the card header and footer
// switches and animate_pos_y, which leave it to the caller. A scene change is split in two: the
// leaving scene prepares the overlay, and the entering scene starts it once its widgets stand.
// preset_id selects a row of this table, and through it the images and the timer profile that is
// read or written, so the rows must keep the order of KuvoAppPresetId.
constexpr KuvoAppGlobalPreset kGlobalPresets[KuvoAppPresetIdMax] = {
    {KUVO_ASSETS_DIR "/images/header_kuvo_41x16.bin", KUVO_ASSETS_DIR "/animations/start_logo_kuvo_41x16.anim",
     KuvoTimerProfileIdKuvo},
    {KUVO_ASSETS_DIR "/images/header_custom_41x16.bin", KUVO_ASSETS_DIR "/animations/start_logo_custom_41x16.anim",
     KuvoTimerProfileIdCustom},
};

// Red, green, blue as the lights show them; Color stores blue, green, red, alpha.
constexpr Color kWorkLights = {0, 0, 150, 255};
constexpr Color kRestLights = {5, 150, 10, 255};


constexpr uint32_t kAnimatePosDelayMs = 10;

}  // namespace

// Slot 0 gives the Kuvo row and slot 1 the custom row; a larger id stops at the check instead of
// reading past the table. The result points to constant data and is not freed.
const KuvoAppGlobalPreset* kuvo_get_global_preset(KuvoApp* app) {
    dexi_check(app->preset_id < KuvoAppPresetIdMax);
    return &kGlobalPresets[app->preset_id];
}

namespace {
// A failed put loses the event with no more than a warning, and the sender is not told, so a scene
// cannot count on an event sent with a zero timeout.
void post_event(KuvoApp* app, uint32_t event, uint32_t timeout) {
    if (dexi_message_queue_put(app->event_queue, &event, timeout) != DexiStatusOk) {
        DEXI_LOG_W(KUVO_TAG, "Event %lu dropped: event queue full", static_cast<unsigned long>(event));
    }
}
}  // namespace

void kuvo_send_custom_event(KuvoApp* app, uint32_t event) {
    // Other threads wait for room; the application's own thread must not wait on a queue that
    // only its own loop empties.
    post_event(app, event, dexi_thread_get_current_id() != app->thread_id ? DexiWaitForever : 0);
}

void kuvo_send_custom_event_from_gui(KuvoApp* app, uint32_t event) {
    // The GUI thread holds the GUI lock, which the application may be waiting for.
    post_event(app, event, 0);
}

// Belongs before the scene switch, so that the overlay is up before the front window's widgets
// change. The next scene must call kuvo_start_transition to set it going.
void kuvo_prepare_transition(KuvoApp* app, KuvoTransitionType type) {
    KuvoGuiLock lock(app);
    transition_overlay_set_preset(app->transition_overlay, kuvo_transition_preset(type));
    transition_overlay_show(app->transition_overlay);
}

void kuvo_start_transition(KuvoApp* app) {
    KuvoGuiLock lock(app);
    transition_overlay_start(app->transition_overlay);
}

void kuvo_set_status_lights(KuvoApp* app, KuvoStatusLightsType type) {
    switch (type) {
    case KuvoStatusLightsTypeOff:
        status_lights_run_preset(app->status_lights, StatusLightsPresetOff, Color{0, 0, 0, 0});
        break;
    case KuvoStatusLightsTypeWork:
        status_lights_run_preset(app->status_lights, StatusLightsPresetStaticColor, kWorkLights);
        break;
    case KuvoStatusLightsTypeRest:
        status_lights_run_preset(app->status_lights, StatusLightsPresetStaticColor, kRestLights);
        break;
    default:
        dexi_crash("Invalid KuvoStatusLightsType value");
    }
}

void kuvo_set_matter(KuvoApp* app, bool state) {
    if (!app->config.is_smart_home_enabled) return;
    // The Matter service is up once the co-processor has had its start-up data; a run that starts
    // before that leaves the switch alone rather than wait.
    if (!dexi_record_exists(RECORD_MATTER)) return;
    DEXI_LOG_D(KUVO_TAG, "Smart-home switch %s", state ? "on" : "off");
    auto* matter = static_cast<MatterSrv*>(dexi_record_open(RECORD_MATTER));
    matter_set_switch_state(matter, state);
    dexi_record_close(RECORD_MATTER);
}

// Whether this application holds one of the updater's pauses (one application runs at a time).
// The updater is never waited for: an image without it runs the timer all the same.
static bool g_updates_paused = false;

void kuvo_set_updates_paused(KuvoApp* app, bool is_paused) {
    (void)app;
    if (is_paused == g_updates_paused) return;
    if (is_paused && !dexi_record_exists(RECORD_UPDATER)) return;
    auto* updater = static_cast<Updater*>(dexi_record_open(RECORD_UPDATER));
    if (is_paused) {
        updater_pause_autoupdates(updater);
    } else {
        updater_resume_autoupdates(updater);
    }
    dexi_record_close(RECORD_UPDATER);
    g_updates_paused = is_paused;
    DEXI_LOG_D(KUVO_TAG, "Automatic updates %s", is_paused ? "paused" : "resumed");
}

void kuvo_set_priority(KuvoApp* app, bool is_active) {
    loader_set_priority(app->loader, is_active ? kKuvoPriorityActive : kKuvoPriorityIdle);
}

void kuvo_set_front_display_blanking(KuvoApp* app, bool is_blanked) {
    // Blanking needs both the request and the show-work-only setting, while false lifts it
    // whatever the setting says. kuvo_app_free relies on this to leave the display visible.
    front_display_set_blanked(app->front_display, is_blanked && app->config.is_show_work_only_enabled);
}

// location_depth mirrors the length of the bar's path, so pushes, pops and resets must go through
// these helpers to keep the two equal.
void kuvo_push_location(KuvoApp* app, const char* name) {
    KuvoGuiLock lock(app);
    nav_bar_push_location(app->nav_bar, name);
    ++app->location_depth;
}

void kuvo_pop_location(KuvoApp* app) {
    KuvoGuiLock lock(app);
    // The bar refuses to pop an empty path; a Back that finds nothing to pop changes nothing.
    if (app->location_depth == 0) return;
    nav_bar_pop_location(app->nav_bar);
    --app->location_depth;
}

void kuvo_reset_location(KuvoApp* app) {
    KuvoGuiLock lock(app);
    nav_bar_reset_location(app->nav_bar);
    app->location_depth = 0;
}

// Takes no lock, because callers such as kuvo_show_timer_card already hold it.
void kuvo_show_card_header(KuvoApp* app, bool is_shown) {
    mirror_card_set_show_header(app->timer_card, is_shown);
    app->is_card_header_shown = is_shown;
}

void kuvo_show_card_footer(KuvoApp* app, bool is_shown) {
    mirror_card_set_show_footer(app->timer_card, is_shown);
    app->is_card_footer_shown = is_shown;
}

void kuvo_show_timer_card(KuvoApp* app) {
    KuvoGuiLock lock(app);
    widget_set_visible(nav_bar_get_base(app->nav_bar), false);
    widget_set_visible(mirror_card_get_base(app->timer_card), true);
    kuvo_show_card_header(app, false);
    kuvo_show_card_footer(app, false);
}

bool kuvo_return_to_start_scene(KuvoApp* app) {
    return scene_manager_search_and_switch_to_previous_scene(app->scene_manager, KuvoAppSceneIdStart);
}

// The search fails when Start is not on the stack, as after a launch in timer mode, and leaving
// then means stopping the loop.
void kuvo_return_to_start_or_exit(KuvoApp* app) {
    if (!kuvo_return_to_start_scene(app)) kuvo_exit(app);
}

bool kuvo_is_leave_event(const SceneManagerEvent* event) {
    return event->type == SceneManagerEventTypeBack ||
           (event->type == SceneManagerEventTypeCustom && event->event == KuvoCustomEventReturnToStart);
}

// The overlay is prepared first, because the switch replaces the widgets it has to bridge.
void kuvo_leave_to_start(KuvoApp* app) {
    kuvo_prepare_transition(app, KuvoTransitionTypeDefault);
    kuvo_return_to_start_or_exit(app);
}

// Runs on the GUI thread, hence the sender that does not wait. The context must be the KuvoApp,
// not the scene's data.
bool kuvo_start_key_callback(const InputEvent* event, void* context) {
    if (event->type != InputTypeShort || event->key != InputKeyStart) return false;
    kuvo_send_custom_event_from_gui(static_cast<KuvoApp*>(context), KuvoCustomEventStartShortPressed);
    return true;
}

// Only asks the loop to stop. The handler that called it still runs to its end, and kuvo_app frees
// everything after the loop has returned.
void kuvo_exit(KuvoApp* app) {
    dexi_event_loop_stop(app->event_loop);
}

void kuvo_get_timer_preset(KuvoApp* app, KuvoTimerPreset* preset) {
    kuvo_timer_get_preset(app->timer, kuvo_get_global_preset(app)->profile_id, preset);
}

void kuvo_set_timer_preset(KuvoApp* app, const KuvoTimerPreset* preset) {
    kuvo_timer_set_preset(app->timer, kuvo_get_global_preset(app)->profile_id, preset);
}

// Copies only the application's part of the slot's preset and does not load the theme;
// kuvo_apply_app_config does that.
void kuvo_load_app_config(KuvoApp* app) {
    KuvoTimerPreset preset;
    kuvo_get_timer_preset(app, &preset);
    app->config = preset.app_config;
}

// A theme that cannot be read is replaced by the default instead of failing, and the change event
// is sent either way.
void kuvo_apply_app_config(KuvoApp* app) {
    if (!kuvo_theme_read(app->theme, app->config.theme_name)) {
        DEXI_LOG_W(KUVO_TAG, "Setting default theme");
        kuvo_theme_set_default(app->theme);
    }
    kuvo_send_custom_event(app, KuvoCustomEventAppConfigChanged);
}

void kuvo_play_sound(KuvoApp* app, const char* path) {
    if (!audio_play_file(app->audio, path)) DEXI_LOG_W(KUVO_TAG, "Failed to play %s", path);
}

// The caller owns the returned timer even after it has fired, and releases it with
// run_later_cancel.
DexiEventLoopTimer* run_later(DexiEventLoop* event_loop, DexiEventLoopTimerCallback callback, void* context,
                              uint32_t delay_ms) {
    DexiEventLoopTimer* timer = dexi_event_loop_timer_alloc(event_loop, callback, DexiEventLoopTimerTypeOnce, context);
    dexi_event_loop_timer_start(timer, delay_ms);
    return timer;
}

// Null is accepted, so a timer that was not started can be cancelled too. The caller's own pointer
// is not cleared, so it must be reset there before a second cancel could happen.
void run_later_cancel(DexiEventLoopTimer* timer) {
    if (timer == nullptr) return;
    dexi_event_loop_timer_stop(timer);
    dexi_event_loop_timer_free(timer);
}

void animate_pos_y(Widget* widget, int32_t from, int32_t to, uint32_t time_ms) {
    TkObject* object = widget_get_object(widget);
    // Set at once, because the widget would otherwise show at its old place during the start
    // delay. From -6 to 0 in 500 ms, it waits at -6 for 10 ms and arrives after about 510 ms.
    tk_object_set_y(object, from);
    TkAnimationSpec spec = kuvo_animation_bezier(object, kuvo_exec_y, from, to, time_ms, 512, 0, 512, 2560);
    spec.delay_ms = kAnimatePosDelayMs;
    tk_animation_start(&spec);
}
