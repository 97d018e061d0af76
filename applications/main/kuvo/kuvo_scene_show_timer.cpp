// ShowTimer: the timer service asks to show a run that arrived from elsewhere.
#include "kuvo/kuvo_app_i.h"
#include "kuvo/kuvo_scene_list.h"

namespace {

void enter(void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    kuvo_prepare_transition(app, KuvoTransitionTypeAutomatic);
    if (scene_manager_search_and_switch_to_previous_scene(app->scene_manager, KuvoAppSceneIdTimer)) return;
    kuvo_show_timer_card(app);
    // The Timer scene, seeing show_timer_requested, leaves the run to the timer service.
    scene_manager_replace_current_scene(app->scene_manager, KuvoAppSceneIdTimer);
}

void exit_scene(void*) {}

bool on_event(const SceneManagerEvent*, void*) {
    return false;
}

}  // namespace

const Scene kuvo_scene_show_timer = {enter, exit_scene, on_event, 0};
