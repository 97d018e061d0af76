// Start: the preset's slot becomes the timer's configuration; the owner starts a run or opens the
// setup.
#include "gui_modules/anim_menu.h"
#include "gui_modules/menu.h"
#include "kuvo/kuvo_app_i.h"
#include "kuvo/kuvo_scene_list.h"
#include "widgets/kuvo_widget_util.h"

// Shows the chosen preset's logo and an animated menu on the front display, with a matching
// two-item menu on the back one, and then starts a run or opens the setup. On entry it loads the
// preset's profile into the timer and switches off the lights, matter and priority outputs before
// any widget is built. A choice in the back menu is posted as a custom event, which on_event turns
// into a scene change. The widgets live in the scene data from enter until exit_scene.
#define START_MENU_PATH KUVO_SHARED_ASSETS_DIR "/animations/start_menu_31x16.anim"

namespace {

// These values serve both as the ids given to the back menu and as the event numbers on_event
// compares, because menu_chosen posts the index unchanged.
enum StartOption : uint32_t {
    StartOptionStart = 0,
    StartOptionSetup = 1,
};

// Option count handed to the front menu; it has to agree with the items that enter adds to the
// back menu one by one.
constexpr uint32_t kStartOptions = 2;
constexpr int32_t kFrontGap = 0;

struct StartSceneData {
    Widget* front;  // the preset's logo and the animated menu, side by side
    Menu* back;
};

// GUI thread: both menus take the same keys; the back one reports the choice.
void menu_chosen(uint32_t index, void* context) {
    kuvo_send_custom_event_from_gui(static_cast<KuvoApp*>(context), index);
}

void enter(void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    auto* data = static_cast<StartSceneData*>(scene_manager_get_scene_data(app->scene_manager, KuvoAppSceneIdStart));
    kuvo_timer_load_profile(app->timer, kuvo_get_global_preset(app)->profile_id);
    kuvo_load_app_config(app);
    kuvo_apply_app_config(app);
    kuvo_set_front_display_blanking(app, false);
    kuvo_set_status_lights(app, KuvoStatusLightsTypeOff);
    kuvo_set_matter(app, false);
    kuvo_set_priority(app, false);

    kuvo_reset_location(app);

    // Held until enter returns, so the GUI thread sees the new widgets and the hidden timer card
    // together, not half built.
    KuvoGuiLock lock(app);
    widget_set_visible(mirror_card_get_base(app->timer_card), false);
    widget_set_visible(nav_bar_get_base(app->nav_bar), true);
    data->front = kuvo_widget_create(app->front_window);
    kuvo_box_set_flex(widget_get_object(data->front), TkFlexFlowRow, kFrontGap);
    tk_object_align(widget_get_object(data->front), TkAlignCenter, 0, 0);
    kuvo_anim_create(data->front, kuvo_get_global_preset(app)->start_logo_path, true);
    AnimMenu* front_menu = anim_menu_alloc(data->front);
    anim_menu_set_source(front_menu, START_MENU_PATH, kStartOptions);
    data->back = menu_alloc(app->back_window);
    menu_add_item(data->back, "Start", nullptr, KUVO_SHARED_ASSETS_DIR "/images/start_11x11.bin", StartOptionStart,
                  menu_chosen, app);
    menu_add_item(data->back, "Setup", nullptr, KUVO_SHARED_ASSETS_DIR "/images/setup_11x11.bin", StartOptionSetup,
                  menu_chosen, app);
    transition_overlay_start(app->transition_overlay);
}

void start_run(KuvoApp* app) {
    kuvo_show_timer_card(app);
    kuvo_prepare_transition(app, KuvoTransitionTypeSelect);
    KuvoTimerRunInfo run_info;
    kuvo_timer_get_run_info(app->timer, &run_info);
    // The mode comes from the run info read just above: an interval run passes through Overview
    // first, while the other modes open Timer directly.
    scene_manager_next_scene(app->scene_manager, run_info.config.mode == KuvoTimerModeInterval
                                                     ? KuvoAppSceneIdOverview
                                                     : KuvoAppSceneIdTimer);
}

bool on_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    if (event->type == SceneManagerEventTypeBack) return true;  // Start is the bottom: nothing to leave to
    if (event->type != SceneManagerEventTypeCustom) return false;
    if (event->event == StartOptionStart) {
        start_run(app);
        return true;
    }
    if (event->event == StartOptionSetup) {
        kuvo_push_location(app, "SETUP");
        scene_manager_next_scene(app->scene_manager, KuvoAppSceneIdSetup);
        return true;
    }
    return false;
}

void exit_scene(void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    auto* data = static_cast<StartSceneData*>(scene_manager_get_scene_data(app->scene_manager, KuvoAppSceneIdStart));
    KuvoGuiLock lock(app);
    menu_free(data->back);
    widget_free(data->front);
    *data = {};
}

}  // namespace

const Scene kuvo_scene_start = {enter, exit_scene, on_event, sizeof(StartSceneData)};
