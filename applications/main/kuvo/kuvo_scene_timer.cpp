// Timer: the run itself. Timer events arrive on the timer thread, are stored here and posted as
// custom events; everything else runs on the application's thread.
#include <atomic>

#include "dexi/core/check.h"
#include "dexi/core/pubsub.h"
#include "kuvo/kuvo_app_i.h"
#include "kuvo/kuvo_scene_list.h"
#include "kuvo/kuvo_timer_view.h"
#include "widgets/pause_overlay.h"
#include "widgets/timer_indicator.h"
#include "widgets/timer_label.h"
#include "widgets/timer_texts.h"

namespace {

// Drives a run on screen: timer events and key presses are posted to the application, and on_event
// updates the indicator, label, card, lights and sounds from them. The timer thread writes the
// event fields of the scene data, and the handlers take them over into the application's own
// fields, from which apply_theme, apply_run_outputs and the label functions work out what to show.
// The widgets must exist before enter subscribes, and exit_scene must unsubscribe before it frees
// them. When an interval ends, on_interval_ended picks the next scene.
constexpr int32_t kAddTimeMinutes = 5;
constexpr uint32_t kLabelHiddenMs = 15000;
constexpr uint32_t kLabelShownMs = 5000;
constexpr uint32_t kCountdownTickFromS = 3;
// Longest single wait for room in the queue before post_from_timer looks at is_leaving again.
constexpr uint32_t kEventRetryMs = 10;

#define SOUND_COUNTDOWN_TICK KUVO_ASSETS_DIR "/sounds/countdown_tick.snd"
#define SOUND_COUNTDOWN_FINISH KUVO_ASSETS_DIR "/sounds/countdown_finish.snd"

struct TimerSceneData {
    KuvoApp* app;
    DexiPubSubSubscription* subscription;
    // Set on the application's thread and read on the timer thread, hence atomic.
    std::atomic<bool> is_leaving;
    // Written by the timer thread before the matching custom event is posted.
    KuvoTimerEventTick tick;
    KuvoTimerMode event_mode;
    KuvoTimerState event_state;
    bool event_paused;
    bool event_forced;
    // The application's view of the run.
    KuvoTimerMode mode;
    // Kept so that apply_theme can pass both the old and the new mode when it asks whether the
    // indicator needs a transition.
    KuvoTimerMode previous_mode;
    KuvoTimerState state;
    bool is_paused;
    // True while the label alternates between hidden and shown; remembered so that apply_theme can
    // notice a change.
    bool has_tweaks;
    TimerIndicator* indicator;
    TimerLabel* label;
    PauseOverlay* pause_overlay;
    DexiEventLoopTimer* label_timer;
    // Storage lent to kuvo_timer_view_indicator_preset; it sits in the scene data so that it
    // outlives the apply_theme call.
    TimerIndicatorPreset custom_preset;
};

TimerSceneData* data_of(KuvoApp* app) {
    return static_cast<TimerSceneData*>(scene_manager_get_scene_data(app->scene_manager, KuvoAppSceneIdTimer));
}

// Timer thread: keep the payload and hand the event to the application. The wait for room in the
// queue gives up only when the scene is being left (its exit waits for this channel).
void post_from_timer(TimerSceneData* data, uint32_t event) {
    KuvoApp* app = data->app;
    // The flag is looked at only after a failed put, so an event that finds room is still posted
    // while the scene is being left, and one that finds none is dropped after the current wait.
    while (dexi_message_queue_put(app->event_queue, &event, kEventRetryMs) != DexiStatusOk) {
        if (data->is_leaving) return;
    }
}

// Each handled case stores its payload before posting, because the posted number carries no data
// and the handler reads the field later. Other event types are ignored.
void timer_event_callback(const void* message, void* context) {
    auto* data = static_cast<TimerSceneData*>(context);
    const auto* event = static_cast<const KuvoTimerEvent*>(message);
    switch (event->type) {
    case KuvoTimerEventTypeTick:
        data->tick = event->tick;
        post_from_timer(data, KuvoCustomEventTimerTick);
        break;
    case KuvoTimerEventTypeModeChanged:
        data->event_mode = event->mode_changed.mode;
        post_from_timer(data, KuvoCustomEventTimerModeChanged);
        break;
    case KuvoTimerEventTypeStateChanged:
        data->event_state = event->state_changed.state;
        post_from_timer(data, KuvoCustomEventTimerStateChanged);
        break;
    case KuvoTimerEventTypeIntervalEnded:
        data->event_forced = event->interval_ended.is_forced;
        post_from_timer(data, KuvoCustomEventTimerIntervalEnded);
        break;
    case KuvoTimerEventTypePaused:
        data->event_paused = event->paused.is_paused;
        post_from_timer(data, KuvoCustomEventTimerPaused);
        break;
    default:
        break;
    }
}

// GUI thread: short presses only.
bool input_callback(const InputEvent* event, void* context) {
    auto* data = static_cast<TimerSceneData*>(context);
    if (event->type != InputTypeShort) return false;
    switch (event->key) {
    case InputKeyUp:
        kuvo_send_custom_event_from_gui(data->app, KuvoCustomEventTimeIncrement);
        return true;
    case InputKeyDown:
        kuvo_send_custom_event_from_gui(data->app, KuvoCustomEventTimeDecrement);
        return true;
    case InputKeyOk:
        kuvo_send_custom_event_from_gui(data->app, KuvoCustomEventTimerSkip);
        return true;
    case InputKeyStart:
        kuvo_send_custom_event_from_gui(data->app, KuvoCustomEventStartShortPressed);
        return true;
    default:
        return false;
    }
}

// ---- The countdown label's alternation with a custom theme --------------------------------------

void label_timer_arm(TimerSceneData* data, uint32_t interval_ms) {
    // Only the two phase lengths of the alternation are legal; another value is a programming
    // error and stops the program.
    if (interval_ms != kLabelHiddenMs && interval_ms != kLabelShownMs) dexi_crash("Illegal timer label interval");
    dexi_event_loop_timer_start(data->label_timer, interval_ms);
}

void label_timer_stop(TimerSceneData* data) {
    dexi_event_loop_timer_stop(data->label_timer);
}

// Hidden for 15 s, shown for 5 s, and so on.
void label_timer_callback(void* context) {
    auto* data = static_cast<TimerSceneData*>(context);
    bool shown;
    {
        // The lock covers only the label calls and is released before the timer is armed.
        KuvoGuiLock lock(data->app);
        shown = timer_label_is_shown(data->label);
        if (shown) {
            timer_label_hide(data->label, true);
        } else {
            timer_label_show(data->label, true);
        }
    }
    // The timer fires once, so each phase has to arm the next: hiding a shown label starts 15 s,
    // showing a hidden one starts 5 s.
    label_timer_arm(data, shown ? kLabelHiddenMs : kLabelShownMs);
}

// Shows the label for 5 s (time added or removed, 3 s left), then the alternation goes on.
void label_show_briefly(TimerSceneData* data) {
    // Without tweaks the label does not alternate, and during a pause the alternation is stopped;
    // arming the timer in either case would set it going again.
    if (!data->has_tweaks || data->is_paused) return;
    {
        KuvoGuiLock lock(data->app);
        timer_label_show(data->label, true);
    }
    // When these 5 s are over, label_timer_callback finds the label shown, hides it and arms the
    // 15 s phase.
    label_timer_arm(data, kLabelShownMs);
}

// Sets the label's resting state after has_tweaks has changed. With tweaks and no pause it starts
// hidden, matching the 15 s that update_label_alternation arms next; without tweaks it is shown
// only in modes that count down. During a pause with tweaks its visibility is left alone, and
// on_paused hides it on resume.
void apply_label_tweaks(TimerSceneData* data) {
    KuvoGuiLock lock(data->app);
    timer_label_enable_background(data->label, data->has_tweaks);
    if (data->has_tweaks && !data->is_paused) {
        timer_label_hide(data->label, false);
    } else if (!data->has_tweaks && data->mode != KuvoTimerModeInfinite && data->mode != KuvoTimerModeMax) {
        timer_label_show(data->label, false);
    }
}

// Starts with the hidden phase, so the callers hide the label before coming here; a pause or a
// theme without tweaks stops the timer instead.
void update_label_alternation(TimerSceneData* data) {
    if (data->has_tweaks && !data->is_paused) {
        label_timer_arm(data, kLabelHiddenMs);
    } else {
        label_timer_stop(data);
    }
}

// ---- Presentation by state, mode and theme ------------------------------------------------------

void apply_theme(TimerSceneData* data) {
    KuvoApp* app = data->app;
    KuvoThemeInfo info;
    kuvo_theme_get_info(app->theme, &info);
    const bool is_default = kuvo_theme_is_default(app->theme);
    const TimerIndicatorPreset* preset =
        kuvo_timer_view_indicator_preset(&info, is_default, data->state, data->mode, &data->custom_preset);
    // Read before the next line overwrites it, for the comparison at the end.
    const bool had_tweaks = data->has_tweaks;
    data->has_tweaks = kuvo_timer_view_has_label_tweaks(is_default, data->state);
    {
        KuvoGuiLock lock(app);
        // Without a preset the indicator keeps the one it already has.
        if (preset != nullptr) {
            const bool transition =
                kuvo_timer_view_uses_transition(is_default, data->state, data->mode, data->previous_mode);
            timer_indicator_set_preset(data->indicator, preset,
                                       transition ? &timer_indicator_transition_open_to_countdown : nullptr);
        }
        // Only work and rest have a label preset here; in another state the label keeps its last
        // one.
        if (data->state == KuvoTimerStateWork) timer_label_set_preset(data->label, &timer_label_preset_work);
        if (data->state == KuvoTimerStateRest) timer_label_set_preset(data->label, &timer_label_preset_rest);
    }
    // Theme and state updates that leave the flag as it was must not restart the 15 s phase, so
    // the label and its timer are touched only on a change.
    if (had_tweaks != data->has_tweaks) {
        apply_label_tweaks(data);
        update_label_alternation(data);
    }
}

// Works from state and is_paused alone, so it can be called after either has changed. A pause
// takes precedence over the state, and a state other than work or rest leaves the lights as they
// were. For example, work while paused gives lights off, matter and priority false, and blanking
// true.
void apply_run_outputs(TimerSceneData* data) {
    KuvoApp* app = data->app;
    if (data->is_paused) {
        kuvo_set_status_lights(app, KuvoStatusLightsTypeOff);
    } else if (data->state == KuvoTimerStateWork) {
        kuvo_set_status_lights(app, KuvoStatusLightsTypeWork);
    } else if (data->state == KuvoTimerStateRest) {
        kuvo_set_status_lights(app, KuvoStatusLightsTypeRest);
    }
    const bool working = data->state == KuvoTimerStateWork && !data->is_paused;
    kuvo_set_matter(app, working);
    kuvo_set_priority(app, working);
    kuvo_set_front_display_blanking(app, !working);
}

// ---- Events -------------------------------------------------------------------------------------

void on_tick(TimerSceneData* data) {
    KuvoApp* app = data->app;
    const KuvoTimerEventTick tick = data->tick;
    char card_text[16];
    timer_card_time_format(tick.time_remaining_s, card_text, sizeof(card_text));
    {
        KuvoGuiLock lock(app);
        timer_indicator_set_progress(data->indicator,
                                     timer_progress_of(data->mode, tick.time_elapsed_s, tick.time_remaining_s));
        timer_label_set_time(data->label, tick.time_remaining_s);
        mirror_card_set_footer_primary_text(app->timer_card, card_text);
    }
    // The exact comparison raises the label at 3 but not again at 2 or 1; the 5 s it then stays up
    // cover the rest of the countdown.
    if (tick.time_remaining_s == kCountdownTickFromS) label_show_briefly(data);
    // A run without an end, or one whose mode has not arrived yet, has no finish to announce, so
    // the sounds below are skipped.
    if (data->mode == KuvoTimerModeInfinite || data->mode == KuvoTimerModeMax) return;
    // With 3, 2 and 1 seconds left the tick sounds, at 0 the finish sounds, and from 4 up there is
    // silence.
    if (tick.time_remaining_s >= 1 && tick.time_remaining_s <= kCountdownTickFromS) {
        kuvo_play_sound(app, SOUND_COUNTDOWN_TICK);
    } else if (tick.time_remaining_s == 0) {
        kuvo_play_sound(app, SOUND_COUNTDOWN_FINISH);
    }
}

// The old mode is saved before it is overwritten, and apply_theme runs last because it reads both.
void on_mode_changed(TimerSceneData* data) {
    data->previous_mode = data->mode;
    data->mode = data->event_mode;
    const bool countdown = data->mode != KuvoTimerModeInfinite;
    {
        KuvoGuiLock lock(data->app);
        // With tweaks a countdown leaves the label to the alternation, so it is shown here only
        // without them. A mode without a countdown hides it in either case.
        if (countdown && !data->has_tweaks) {
            timer_label_show(data->label, false);
        } else if (!countdown) {
            timer_label_hide(data->label, false);
        }
        kuvo_show_card_footer(data->app, countdown);
    }
    apply_theme(data);
}

// The new state must be stored first, since both helpers read it from the scene data.
void on_state_changed(TimerSceneData* data) {
    data->state = data->event_state;
    apply_theme(data);
    apply_run_outputs(data);
}

void on_paused(TimerSceneData* data) {
    data->is_paused = data->event_paused;
    {
        KuvoGuiLock lock(data->app);
        pause_overlay_show(data->pause_overlay, data->is_paused);
        kuvo_show_card_header(data->app, !data->is_paused);
        // On resume the label goes back to hidden, to match the 15 s phase armed below.
        if (!data->is_paused && data->has_tweaks) timer_label_hide(data->label, false);
    }
    // On a pause this stops the timer, so the label stays in whichever phase the pause caught it.
    update_label_alternation(data);
    apply_run_outputs(data);
}

// Chooses the transition and the next scene independently. A forced end uses the skip transition
// whatever the state; otherwise rest has its own and other states count as work done. Outside
// interval mode the run leads to Finish; within it, an idle state leads to Ending and work or rest
// to Progress. For example, an unforced end in interval mode with the state at rest gives RestDone
// and then Progress.
void on_interval_ended(TimerSceneData* data) {
    KuvoApp* app = data->app;
    KuvoTransitionType transition = data->event_forced               ? KuvoTransitionTypeSkip
                                    : data->state == KuvoTimerStateRest ? KuvoTransitionTypeRestDone
                                                                        : KuvoTransitionTypeWorkDone;
    kuvo_prepare_transition(app, transition);
    kuvo_set_front_display_blanking(app, true);
    KuvoAppSceneId next = data->mode != KuvoTimerModeInterval ? KuvoAppSceneIdFinish
                          : data->state != KuvoTimerStateIdle ? KuvoAppSceneIdProgress
                                                              : KuvoAppSceneIdEnding;
    scene_manager_next_scene(app->scene_manager, next);
}

void on_back(TimerSceneData* data) {
    KuvoApp* app = data->app;
    if (data->is_paused) {
        kuvo_timer_toggle(app->timer);  // Back while paused resumes instead of leaving
        return;
    }
    // Leaving the scene only unsubscribes from the timer, so the run has to be stopped here
    // explicitly.
    kuvo_timer_stop(app->timer);
    kuvo_prepare_transition(app, KuvoTransitionTypeDefault);
    kuvo_set_front_display_blanking(app, false);
    kuvo_return_to_start_or_exit(app);
}

bool on_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    TimerSceneData* data = data_of(app);
    if (event->type == SceneManagerEventTypeBack) {
        on_back(data);
        return true;
    }
    if (event->type != SceneManagerEventTypeCustom) return false;
    switch (event->event) {
    case KuvoCustomEventTimerTick:
        on_tick(data);
        return true;
    case KuvoCustomEventTimerModeChanged:
        on_mode_changed(data);
        return true;
    case KuvoCustomEventTimerStateChanged:
        on_state_changed(data);
        return true;
    case KuvoCustomEventTimerPaused:
        on_paused(data);
        return true;
    case KuvoCustomEventTimerIntervalEnded:
        on_interval_ended(data);
        return true;
    case KuvoCustomEventTimeIncrement:
    case KuvoCustomEventTimeDecrement:
        kuvo_timer_add_time(app->timer, event->event == KuvoCustomEventTimeIncrement ? kAddTimeMinutes
                                                                                     : -kAddTimeMinutes);
        label_show_briefly(data);
        return true;
    case KuvoCustomEventTimerSkip:
        // Skipping applies only to an unpaused interval run; otherwise the event is taken and
        // nothing happens.
        if (data->mode == KuvoTimerModeInterval && !data->is_paused) {
            kuvo_prepare_transition(app, KuvoTransitionTypeSkip);
            kuvo_start_transition(app);
            kuvo_timer_skip(app->timer);
        }
        return true;
    case KuvoCustomEventStartShortPressed:
        kuvo_timer_toggle(app->timer);
        return true;
    case KuvoCustomEventReturnToStart:
        kuvo_prepare_transition(app, KuvoTransitionTypeAutomatic);
        // Returning is possible only if Start is still in the scene stack; without it there is no
        // scene to go to, so the program stops.
        if (!kuvo_return_to_start_scene(app)) dexi_crash("Start scene is not in the stack");
        return true;
    case KuvoCustomEventAppConfigChanged:
        apply_theme(data);
        return true;
    default:
        return false;
    }
}

void enter(void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    TimerSceneData* data = data_of(app);
    data->app = app;
    data->is_leaving = false;
    // Max stands for a mode not yet known: on_tick and apply_label_tweaks treat it as having no
    // countdown until the first mode event replaces it.
    data->mode = KuvoTimerModeMax;
    data->previous_mode = KuvoTimerModeMax;
    data->state = KuvoTimerStateIdle;
    data->is_paused = false;
    data->has_tweaks = false;
    data->label_timer = dexi_event_loop_timer_alloc(app->event_loop, label_timer_callback,
                                                    DexiEventLoopTimerTypeOnce, data);
    kuvo_set_updates_paused(app, true);
    {
        KuvoGuiLock lock(app);
        gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), input_callback, data);
        data->indicator = timer_indicator_alloc(app->front_window);
        data->label = timer_label_alloc(app->front_window);
        tk_object_align(widget_get_object(timer_label_get_base(data->label)), TkAlignRightMid, 0, 0);
        timer_label_hide(data->label, false);
        data->pause_overlay = pause_overlay_alloc(app->front_window);
        widget_set_visible(mirror_card_get_base(app->timer_card), true);
        kuvo_show_card_header(app, true);
    }
    // Comes after the widgets, so that the handlers have something to draw on, and before the
    // start, so that the first events of the run are not missed.
    data->subscription = dexi_pubsub_subscribe(kuvo_timer_get_pubsub(app->timer), timer_event_callback, data);
    // With the flag set, the timer service already has the run and it is not started again.
    // exit_scene clears the flag, so a later entry starts a run as usual.
    if (!app->show_timer_requested) kuvo_timer_start(app->timer);
    kuvo_start_transition(app);
}

void exit_scene(void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    TimerSceneData* data = data_of(app);
    app->show_timer_requested = false;
    kuvo_set_status_lights(app, KuvoStatusLightsTypeOff);
    kuvo_set_matter(app, false);
    kuvo_set_priority(app, false);
    // Freed ahead of the widgets because its callback uses the label.
    dexi_event_loop_timer_free(data->label_timer);
    data->label_timer = nullptr;
    // Must come before the unsubscribe: a timer callback waiting for queue space would otherwise
    // go on retrying while this thread, which handles the events, waits for it.
    data->is_leaving = true;
    dexi_pubsub_unsubscribe(kuvo_timer_get_pubsub(app->timer), data->subscription);
    data->subscription = nullptr;
    data->event_paused = false;
    data->event_forced = false;
    {
        KuvoGuiLock lock(app);
        gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), input_callback);
        kuvo_show_card_header(app, false);
        kuvo_show_card_footer(app, false);
        pause_overlay_free(data->pause_overlay);
        timer_label_free(data->label);
        timer_indicator_free(data->indicator);
    }
    kuvo_set_updates_paused(app, false);
}

}  // namespace

const Scene kuvo_scene_timer = {enter, exit_scene, on_event, sizeof(TimerSceneData)};
