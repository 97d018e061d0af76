// "Software Power Off" (appid "soft_off"): the switch-off animation on the front display with the
// back display asleep, until the desktop tells it to end.
#pragma once

#include <cstdint>

#define SOFT_OFF_ANIMATION_PATH "/ext/apps_assets/soft_off/animations/turn_off_72x16.anim"

#ifdef __cplusplus
extern "C" {
#endif

int32_t soft_off_app(void* args);

#ifdef __cplusplus
}
#endif
