// "Power On" (appid "power_on"): the first application after boot. It covers the displays while
// the system comes up and, on a device that was never set up, plays the unboxing animation until
// the owner confirms with Start (the first-use marker "/data/done.txt" is then written), switching
// the device off after a long Back or 15 minutes without an answer.
#pragma once

#include <cstdint>

#define POWER_ON_MARKER_PATH "/data/done.txt"
#define POWER_ON_FRONT_ANIMATION_PATH "/bkp/recovery/resources/power_on/animations/front_power_on_72x16.anim"
#define POWER_ON_BACK_ANIMATION_PATH "/bkp/recovery/resources/power_on/animations/back_power_on_148x80.anim"

constexpr uint32_t kPowerOnBackToTransportMs = 900000;

#ifdef __cplusplus
extern "C" {
#endif

int32_t power_on_app(void* args);

#ifdef __cplusplus
}
#endif
