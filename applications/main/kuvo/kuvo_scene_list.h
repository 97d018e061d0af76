// The scene tables of the timer application (one file per scene).
#pragma once

#include "scene_manager/scene_manager.h"

extern const Scene kuvo_scene_start;
extern const Scene kuvo_scene_overview;
extern const Scene kuvo_scene_timer;
extern const Scene kuvo_scene_next;
extern const Scene kuvo_scene_progress;
extern const Scene kuvo_scene_ending;
extern const Scene kuvo_scene_finish;
extern const Scene kuvo_scene_setup;
extern const Scene kuvo_scene_setup_timer;
extern const Scene kuvo_scene_setup_theme;
extern const Scene kuvo_scene_setup_smart_home;
extern const Scene kuvo_scene_show_timer;
