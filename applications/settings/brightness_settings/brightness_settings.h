// Brightness settings ("Brightness settings", app id "brightness_settings"): automatic brightness
// from the light sensor, or a manual level from 0 to 100 % in steps of 5. While the screen is up
// the status lights shine full white, so that their brightness can be judged.
#pragma once

#include <cstdint>

#ifdef __cplusplus
extern "C" {
#endif

int32_t brightness_settings_entry(void* argument);

#ifdef __cplusplus
}
#endif
