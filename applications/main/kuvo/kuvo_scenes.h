// The timer application's twelve scenes, in KuvoAppSceneId order.
#pragma once

#include "scene_manager/scene_manager.h"

extern const Scene* const kuvo_scenes[];
extern const uint32_t kuvo_scenes_count;
