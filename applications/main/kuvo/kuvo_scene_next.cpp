// Next (interval runs): the coming interval waits for the Start key.
#include "dexi/core/check.h"
#include "kuvo/kuvo_app_i.h"
#include "kuvo/kuvo_scene_list.h"
#include "widgets/kuvo_widget_util.h"
#include "widgets/progress_view.h"
#include "widgets/prompt_overlay.h"
#include "widgets/timer_texts.h"

namespace {

// Holds an interval run between two intervals until Start is pressed, showing which kind of
// interval comes next and how far the run has got. enter reads the run once and keeps its state in
// the scene data for later. Keys arrive in input_callback, which only posts custom events;
// on_event acts on them, either moving to the Timer scene or stopping the run and leaving. Widgets
// are touched with KuvoGuiLock held, and exit_scene takes down what enter built.
constexpr int32_t kRowY = 3;
constexpr int32_t kRowGap = 2;

struct NextSceneData {
    KuvoApp* app;
    Widget* row;
    ProgressView* view;
    PromptOverlay* prompt;
    KuvoTimerState state;
};

NextSceneData* data_of(KuvoApp* app) {
    return static_cast<NextSceneData*>(scene_manager_get_scene_data(app->scene_manager, KuvoAppSceneIdNext));
}

// Start is consumed for every event type, so a long press does not reach another handler, though
// only press, release and short are posted. The first two just move the prompt; the short one
// starts the interval.
bool input_callback(const InputEvent* event, void* context) {
    auto* data = static_cast<NextSceneData*>(context);
    if (event->key != InputKeyStart) return false;
    if (event->type == InputTypePress) kuvo_send_custom_event_from_gui(data->app, KuvoCustomEventStartPressed);
    if (event->type == InputTypeRelease) kuvo_send_custom_event_from_gui(data->app, KuvoCustomEventStartReleased);
    if (event->type == InputTypeShort) kuvo_send_custom_event_from_gui(data->app, KuvoCustomEventStartShortPressed);
    return true;
}

void enter(void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    NextSceneData* data = data_of(app);
    data->app = app;
    KuvoTimerRunInfo run_info;
    kuvo_timer_get_run_info(app->timer, &run_info);
    if (run_info.config.mode != KuvoTimerModeInterval) dexi_crash("Next entered outside an interval run");
    // From here on anything that is not work is taken as rest, in the icon, the text and the
    // transition, so other states have to stop here.
    if (run_info.state != KuvoTimerStateWork && run_info.state != KuvoTimerStateRest) {
        dexi_crash("Invalid KuvoTimerState value");
    }
    data->state = run_info.state;
    const bool work = run_info.state == KuvoTimerStateWork;
    const uint32_t cycles = run_info.config.interval.cycles_count;
    const uint32_t index = timer_interval_index_clamp(run_info.current_interval_idx, cycles);
    {
        KuvoGuiLock lock(app);
        data->row = kuvo_widget_create(app->front_window);
        TkObject* row = widget_get_object(data->row);
        kuvo_box_set_flex(row, TkFlexFlowRow, kRowGap);
        tk_object_align(row, TkAlignTopMid, 0, kRowY);
        kuvo_text_create(row, "Start", GuiFontBf5x7, kTkColorWhite);
        kuvo_anim_create(data->row,
                         work ? KUVO_ASSETS_DIR "/animations/arrow_red_5x5.anim"
                              : KUVO_ASSETS_DIR "/animations/arrow_green_5x5.anim",
                         false);
        kuvo_text_create(row, work ? "KUVO" : "REST", GuiFontBf5x7,
                         work ? tk_color_hex(0xFF3C4A) : tk_color_hex(0x0AE974));
        data->view = progress_view_alloc(app->front_window);
        tk_object_align(widget_get_object(progress_view_get_base(data->view)), TkAlignBottomMid, 0, 0);
        // Passes one less than the index: 3 gives 2. The test for 0 keeps the unsigned subtraction
        // from wrapping to 4294967295.
        progress_view_set_progress(data->view, index > 0 ? index - 1 : 0, cycles, true);
        data->prompt = prompt_overlay_alloc(app->front_window);
        prompt_overlay_set_animation_target(data->prompt, data->row);
        gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), input_callback, data);
    }
    kuvo_start_transition(app);
}

bool on_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    NextSceneData* data = data_of(app);
    if (kuvo_is_leave_event(event)) {
        kuvo_timer_stop(app->timer);
        kuvo_leave_to_start(app);
        return true;
    }
    if (event->type != SceneManagerEventTypeCustom) return false;
    switch (event->event) {
    case KuvoCustomEventStartPressed:
    case KuvoCustomEventStartReleased: {
        KuvoGuiLock lock(app);
        prompt_overlay_set_pressed(data->prompt, event->event == KuvoCustomEventStartPressed);
        return true;
    }
    case KuvoCustomEventStartShortPressed:
        // The state kept by enter picks the transition, so it matches the text on the display
        // without asking the timer again.
        kuvo_prepare_transition(app, data->state == KuvoTimerStateWork ? KuvoTransitionTypeWork
                                                                       : KuvoTransitionTypeRest);
        // The Timer scene's entry resumes the waiting interval.
        if (!scene_manager_search_and_switch_to_previous_scene(app->scene_manager, KuvoAppSceneIdTimer)) {
            // Only when no Timer scene is in the stack; otherwise the one there is reused, so the
            // stack does not grow with each interval.
            scene_manager_next_scene(app->scene_manager, KuvoAppSceneIdTimer);
        }
        return true;
    default:
        return false;
    }
}

void exit_scene(void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    NextSceneData* data = data_of(app);
    KuvoGuiLock lock(app);
    // The callback goes first, as it uses the scene data; the prompt is freed before the row it
    // has as its animation target.
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), input_callback);
    prompt_overlay_free(data->prompt);
    progress_view_free(data->view);
    widget_free(data->row);
}

}  // namespace

const Scene kuvo_scene_next = {enter, exit_scene, on_event, sizeof(NextSceneData)};
