// Overview (interval runs): the work and rest lengths for 2.25 s before the run starts.
#include "dexi/core/check.h"
#include "kuvo/kuvo_app_i.h"
#include "kuvo/kuvo_scene_list.h"
#include "widgets/kuvo_widget_util.h"
#include "widgets/overview_label.h"

namespace {

// Shows the work and rest lengths of an interval run in minutes, then moves on to the Timer scene.
// enter builds the display from one reading of the run and starts a single delay; delay_done ends
// the scene if nothing comes first. A short Ok or Start takes the same step early through
// on_event, with the Skip transition in place of Automatic. Each way out prepares its transition
// before the scene changes, and exit_scene cancels the delay and frees the widgets.
constexpr uint32_t kOverviewMs = 2250;
constexpr uint32_t kMsPerMinute = 60000;

struct OverviewSceneData {
    KuvoApp* app;
    AnimPlayer* animation;
    OverviewLabel* label;
    DexiEventLoopTimer* delay;
};

OverviewSceneData* data_of(KuvoApp* app) {
    return static_cast<OverviewSceneData*>(scene_manager_get_scene_data(app->scene_manager, KuvoAppSceneIdOverview));
}

bool input_callback(const InputEvent* event, void* context) {
    auto* data = static_cast<OverviewSceneData*>(context);
    // Press and release are left to other handlers; only the short event of the two keys is posted
    // and consumed.
    if (event->type != InputTypeShort) return false;
    if (event->key == InputKeyOk) kuvo_send_custom_event_from_gui(data->app, KuvoCustomEventOkShortPressed);
    if (event->key == InputKeyStart) kuvo_send_custom_event_from_gui(data->app, KuvoCustomEventStartShortPressed);
    return event->key == InputKeyOk || event->key == InputKeyStart;
}

void delay_done(void* context) {
    auto* data = static_cast<OverviewSceneData*>(context);
    kuvo_prepare_transition(data->app, KuvoTransitionTypeAutomatic);
    scene_manager_next_scene(data->app->scene_manager, KuvoAppSceneIdTimer);
}

void enter(void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    OverviewSceneData* data = data_of(app);
    data->app = app;
    KuvoTimerRunInfo run_info;
    kuvo_timer_get_run_info(app->timer, &run_info);
    if (run_info.config.mode != KuvoTimerModeInterval) dexi_crash("Overview entered outside an interval run");
    {
        KuvoGuiLock lock(app);
        data->animation = kuvo_anim_create(app->front_window, KUVO_ASSETS_DIR "/animations/overview_72x16.anim", true);
        data->label = overview_label_alloc(app->front_window);
        tk_object_align(widget_get_object(overview_label_get_base(data->label)), TkAlignCenter, 0, 0);
        // Whole minutes only, as the division drops the remainder: 1500000 ms gives 25, and 90000
        // ms gives 1.
        overview_label_set_intervals(data->label, run_info.config.interval.work_time_ms / kMsPerMinute,
                                     run_info.config.interval.rest_time_ms / kMsPerMinute);
        gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), input_callback, data);
    }
    data->delay = run_later(app->event_loop, delay_done, data, kOverviewMs);
    kuvo_start_transition(app);
}

bool on_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    if (event->type == SceneManagerEventTypeBack) {
        // Back is not consumed: this only picks the transition, and the step back is left to the
        // scene manager.
        kuvo_prepare_transition(app, KuvoTransitionTypeDefault);
        return false;
    }
    if (event->type != SceneManagerEventTypeCustom) return false;
    switch (event->event) {
    case KuvoCustomEventOkShortPressed:
    case KuvoCustomEventStartShortPressed:
        kuvo_prepare_transition(app, KuvoTransitionTypeSkip);
        scene_manager_next_scene(app->scene_manager, KuvoAppSceneIdTimer);
        return true;
    case KuvoCustomEventReturnToStart:
        kuvo_prepare_transition(app, KuvoTransitionTypeAutomatic);
        // The start scene must be below this one in the stack; a failed search crashes instead of
        // leaving the overview up with a transition already prepared.
        if (!kuvo_return_to_start_scene(app)) dexi_crash("Start scene is not in the stack");
        return true;
    default:
        return false;
    }
}

void exit_scene(void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    OverviewSceneData* data = data_of(app);
    // Needed when a key or Back leaves early: a delay still pending would call delay_done later
    // and push a Timer scene over whatever is shown by then.
    run_later_cancel(data->delay);
    data->delay = nullptr;
    KuvoGuiLock lock(app);
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), input_callback);
    overview_label_free(data->label);
    anim_player_free(data->animation);
}

}  // namespace

const Scene kuvo_scene_overview = {enter, exit_scene, on_event, sizeof(OverviewSceneData)};
