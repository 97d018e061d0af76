// The scene table in KuvoAppSceneId order.
#include "kuvo/kuvo_scenes.h"

#include "kuvo/kuvo_app_i.h"
#include "kuvo/kuvo_scene_list.h"

// Gathers the scene descriptors in one table, so that a scene id can serve directly as an index
// into it.
const Scene* const kuvo_scenes[] = {
    &kuvo_scene_start,  &kuvo_scene_overview, &kuvo_scene_timer,       &kuvo_scene_next,
    &kuvo_scene_progress, &kuvo_scene_ending, &kuvo_scene_finish,      &kuvo_scene_setup,
    &kuvo_scene_setup_timer, &kuvo_scene_setup_theme, &kuvo_scene_setup_smart_home, &kuvo_scene_show_timer,
};
const uint32_t kuvo_scenes_count = sizeof(kuvo_scenes) / sizeof(kuvo_scenes[0]);
// Catches a missing or extra entry; two swapped entries would still compile.
static_assert(sizeof(kuvo_scenes) / sizeof(kuvo_scenes[0]) == KuvoAppSceneIdMax, "one scene per id");
