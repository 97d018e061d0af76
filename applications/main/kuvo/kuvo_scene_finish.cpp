// Finish: the run is over; any key finalizes it and returns to Start.
#include "kuvo/kuvo_app_i.h"
#include "kuvo/kuvo_scene_list.h"
#include "widgets/kuvo_widget_util.h"
#include "widgets/prompt_overlay.h"
#include "widgets/summary_label.h"

namespace {

// Shows the result of a finished run with confetti, a label and a key prompt, and waits for the
// user. Only interval runs have a cycle count, so only they register the callback that lets the
// prompt switch the label between count and words. A short Start, Back or ReturnToStart finalizes
// the run in the timer service and leaves for Start, or ends the application when Start is not on
// the stack.
constexpr int32_t kLabelY = 5;

struct FinishSceneData {
    KuvoApp* app;
    AnimPlayer* confetti;
    SummaryLabel* label;
    PromptOverlay* prompt;
};

FinishSceneData* data_of(KuvoApp* app) {
    return static_cast<FinishSceneData*>(scene_manager_get_scene_data(app->scene_manager, KuvoAppSceneIdFinish));
}

// GUI thread, GUI lock held: each prompt cycle alternates the count and the words.
void prompt_cycle(void* context) {
    summary_label_switch_display(static_cast<FinishSceneData*>(context)->label);
}

void enter(void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    FinishSceneData* data = data_of(app);
    data->app = app;
    KuvoTimerRunInfo run_info;
    kuvo_timer_get_run_info(app->timer, &run_info);
    {
        KuvoGuiLock lock(app);
        data->confetti = kuvo_anim_create(app->front_window, KUVO_ASSETS_DIR "/animations/finished_confetti_72x16.anim",
                                          false);
        data->label = summary_label_alloc(app->front_window);
        tk_object_align(widget_get_object(summary_label_get_base(data->label)), TkAlignTopMid, 0, kLabelY);
        // Created after the label because it animates the label's widget; exit_scene frees the two
        // in the opposite order.
        data->prompt = prompt_overlay_alloc(app->front_window);
        prompt_overlay_set_animation_target(data->prompt, summary_label_get_base(data->label));
        // In other modes the label gets no count and the prompt no callback, so the label does not
        // alternate.
        if (run_info.config.mode == KuvoTimerModeInterval) {
            summary_label_set_cycles_count(data->label, run_info.config.interval.cycles_count);
            prompt_overlay_set_callback(data->prompt, prompt_cycle, data);
        }
        gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), kuvo_start_key_callback, app);
    }
    // Played after the GUI lock is released, so that starting the sound does not hold up drawing.
    // A failure is only logged.
    kuvo_play_sound(app, KUVO_ASSETS_DIR "/sounds/session_completed.snd");
    kuvo_start_transition(app);
}

bool on_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    // The type is tested first, because the number identifies a custom event only when the type
    // says so.
    const bool is_start = event->type == SceneManagerEventTypeCustom && event->event == KuvoCustomEventStartShortPressed;
    if (!kuvo_is_leave_event(event) && !is_start) return false;
    // Finalized before the switch, so that the next scene does not meet a finished run that is
    // still open. Events not accepted above leave the run as it is.
    kuvo_timer_finalize(app->timer);
    kuvo_leave_to_start(app);
    return true;
}

void exit_scene(void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    FinishSceneData* data = data_of(app);
    // Keeps prompt_cycle from running on the GUI thread while its label is being freed.
    KuvoGuiLock lock(app);
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), kuvo_start_key_callback);
    prompt_overlay_free(data->prompt);
    summary_label_free(data->label);
    anim_player_free(data->confetti);
}

}  // namespace

const Scene kuvo_scene_finish = {enter, exit_scene, on_event, sizeof(FinishSceneData)};
