// Ending (interval runs): the last work interval ended; the summary lights up, then the ending
// animation plays.
#include "dexi/core/check.h"
#include "kuvo/kuvo_app_i.h"
#include "kuvo/kuvo_scene_list.h"
#include "widgets/kuvo_widget_util.h"
#include "widgets/summary_view.h"

namespace {

// Plays two steps in a row on the front display and then moves on to Finish. The summary's
// completion callback starts the hidden animation, and the animation's last frame posts
// AnimationCompleted, which on_event turns into the scene change. Both callbacks run on the GUI
// thread and touch only widgets and the event queue, so the switch itself stays on the
// application's thread. A short Start press skips ahead to Finish, while Back or ReturnToStart
// leaves the run.
constexpr uint32_t kSlideMs = 500;

struct EndingSceneData {
    KuvoApp* app;
    SummaryView* view;
    AnimPlayer* animation;
};

// The scene manager holds this block, sized by the descriptor at the end. enter fills it, and the
// GUI callbacks receive the same pointer as their context.
EndingSceneData* data_of(KuvoApp* app) {
    return static_cast<EndingSceneData*>(scene_manager_get_scene_data(app->scene_manager, KuvoAppSceneIdEnding));
}

// GUI thread (a toolkit animation ends): the ending animation follows the summary.
void summary_completed(void* context) {
    auto* data = static_cast<EndingSceneData*>(context);
    widget_set_visible(anim_player_get_base(data->animation), true);
    if (!anim_player_start(data->animation)) {
        // No animation to wait for: the summary's end is the scene's end.
        kuvo_send_custom_event_from_gui(data->app, KuvoCustomEventAnimationCompleted);
    }
}

// GUI thread: the ending animation played its last picture.
void animation_frame(AnimPlayer* player, AnimFileFrameInfo info, void* context) {
    auto* data = static_cast<EndingSceneData*>(context);
    if ((info.flags & AnimFileFrameFlagFinished) == 0 || (info.flags & AnimFileFrameFlagError) != 0) return;
    // Paused before the event is posted, so the player rests while the application's thread gets
    // round to the switch.
    anim_player_pause(player);
    kuvo_send_custom_event_from_gui(data->app, KuvoCustomEventAnimationCompleted);
}

void enter(void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    EndingSceneData* data = data_of(app);
    data->app = app;
    KuvoTimerRunInfo run_info;
    kuvo_timer_get_run_info(app->timer, &run_info);
    // Checked before config.interval is read, since the cycle count below has a meaning only for
    // interval runs.
    if (run_info.config.mode != KuvoTimerModeInterval) dexi_crash("Ending entered outside an interval run");
    {
        // Held until both widgets exist: summary_completed uses data->animation, which is assigned
        // only after that callback is registered.
        KuvoGuiLock lock(app);
        data->view = summary_view_alloc(app->front_window);
        Widget* view = summary_view_get_base(data->view);
        tk_object_align(widget_get_object(view), TkAlignCenter, 0, 0);
        summary_view_set_completed_callback(data->view, summary_completed, data);
        summary_view_set_cycles_count(data->view, run_info.config.interval.cycles_count);
        animate_pos_y(view, -6, 0, kSlideMs);
        data->animation = kuvo_anim_create(app->front_window, KUVO_ASSETS_DIR "/animations/kuvo_ending_72x16.anim", true);
        // Kept paused and hidden until summary_completed shows and starts it, so the two steps do
        // not overlap.
        anim_player_pause(data->animation);
        widget_set_visible(anim_player_get_base(data->animation), false);
        anim_player_set_frame_callback(data->animation, animation_frame, data);
        gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), kuvo_start_key_callback, app);
    }
    // Comes after the block, since it takes the GUI lock itself and needs the new widgets in
    // place.
    kuvo_start_transition(app);
}

bool on_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    if (kuvo_is_leave_event(event)) {
        kuvo_leave_to_start(app);
        return true;
    }
    if (event->type != SceneManagerEventTypeCustom) return false;
    if (event->event == KuvoCustomEventAnimationCompleted || event->event == KuvoCustomEventStartShortPressed) {
        // The transition tells the two ways apart: Ending after a full animation, Skip after a key
        // press. An AnimationCompleted that arrives after a skip does no harm, because Finish
        // ignores it.
        kuvo_prepare_transition(app, event->event == KuvoCustomEventAnimationCompleted ? KuvoTransitionTypeEnding
                                                                                       : KuvoTransitionTypeSkip);
        scene_manager_next_scene(app->scene_manager, KuvoAppSceneIdFinish);
        return true;
    }
    return false;
}

void exit_scene(void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    EndingSceneData* data = data_of(app);
    // With the lock held, the GUI thread cannot run a callback on a view or player that is being
    // freed.
    KuvoGuiLock lock(app);
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), kuvo_start_key_callback);
    summary_view_free(data->view);
    anim_player_free(data->animation);
}

}  // namespace

// enter and exit_scene have the same signature, so swapping them would still compile; the exit
// function comes second, before on_event.
const Scene kuvo_scene_ending = {enter, exit_scene, on_event, sizeof(EndingSceneData)};
