// Progress (interval runs): an interval ended and more follow; the counter and bars for 2 s.
#include "dexi/core/check.h"
#include "kuvo/kuvo_app_i.h"
#include "kuvo/kuvo_scene_list.h"
#include "widgets/progress_counter.h"
#include "widgets/progress_view.h"
#include "widgets/timer_texts.h"

namespace {

// Shows how far an interval run has got after an interval ends, with a counter, bars and status
// lights, then goes on to the Next scene. enter works out the numbers from one reading of the run
// before taking the GUI lock, builds the widgets and starts the delay. Either delay_done or a
// short Start moves on, while a leave event goes to the start instead. exit_scene cancels the
// delay, turns the lights off and frees the widgets, whichever path was taken.
constexpr uint32_t kProgressMs = 2000;
constexpr uint32_t kSlideMs = 300;
constexpr int32_t kCounterY = 3;

struct ProgressSceneData {
    KuvoApp* app;
    ProgressCounter* counter;
    ProgressView* view;
    DexiEventLoopTimer* delay;
};

ProgressSceneData* data_of(KuvoApp* app) {
    return static_cast<ProgressSceneData*>(scene_manager_get_scene_data(app->scene_manager, KuvoAppSceneIdProgress));
}

void delay_done(void* context) {
    auto* data = static_cast<ProgressSceneData*>(context);
    kuvo_prepare_transition(data->app, KuvoTransitionTypeAutomatic);
    scene_manager_next_scene(data->app->scene_manager, KuvoAppSceneIdNext);
}

void enter(void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    ProgressSceneData* data = data_of(app);
    data->app = app;
    KuvoTimerRunInfo run_info;
    kuvo_timer_get_run_info(app->timer, &run_info);
    if (run_info.config.mode != KuvoTimerModeInterval) dexi_crash("Progress entered outside an interval run");
    const uint32_t cycles = run_info.config.interval.cycles_count;
    const uint32_t index = timer_interval_index_clamp(run_info.current_interval_idx, cycles);
    uint32_t done = 0;
    uint32_t total = 0;
    timer_progress_counter_values(run_info.state, index, cycles, &done, &total);
    // The lights take the opposite of the run's state: Rest gives the Work lights, since the state
    // already names the coming interval and the lights mark the one that ended.
    kuvo_set_status_lights(app, run_info.state == KuvoTimerStateRest ? KuvoStatusLightsTypeWork
                                                                     : KuvoStatusLightsTypeRest);
    {
        KuvoGuiLock lock(app);
        data->counter = progress_counter_alloc(app->front_window);
        tk_object_align(widget_get_object(progress_counter_get_base(data->counter)), TkAlignTopMid, 0, kCounterY);
        progress_counter_set_values(data->counter, done, total);
        data->view = progress_view_alloc(app->front_window);
        Widget* view = progress_view_get_base(data->view);
        tk_object_align(widget_get_object(view), TkAlignBottomMid, 0, 0);
        // The same count as the Next scene passes, so the bars agree from one scene to the other:
        // index 4 gives 3, and 0 stays 0 instead of wrapping.
        progress_view_set_progress(data->view, index > 0 ? index - 1 : 0, cycles, false);
        // Comes after the alignment, as the slide ends at the offset of 0 set there.
        animate_pos_y(view, -6, 0, kSlideMs);
        // This shared callback takes the app as its context, not the scene data.
        gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), kuvo_start_key_callback, app);
    }
    data->delay = run_later(app->event_loop, delay_done, data, kProgressMs);
    kuvo_start_transition(app);
}

bool on_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    if (kuvo_is_leave_event(event)) {
        kuvo_leave_to_start(app);
        return true;
    }
    if (event->type == SceneManagerEventTypeCustom && event->event == KuvoCustomEventStartShortPressed) {
        kuvo_prepare_transition(app, KuvoTransitionTypeSkip);
        scene_manager_next_scene(app->scene_manager, KuvoAppSceneIdNext);
        return true;
    }
    return false;
}

void exit_scene(void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    ProgressSceneData* data = data_of(app);
    // The delay holds a pointer to the scene data and would otherwise open Next again after Start
    // has skipped ahead.
    run_later_cancel(data->delay);
    data->delay = nullptr;
    kuvo_set_status_lights(app, KuvoStatusLightsTypeOff);
    KuvoGuiLock lock(app);
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), kuvo_start_key_callback);
    progress_counter_free(data->counter);
    progress_view_free(data->view);
}

}  // namespace

const Scene kuvo_scene_progress = {enter, exit_scene, on_event, sizeof(ProgressSceneData)};
