// Sound settings ("Sound settings", app id "sound_settings"): the device's volume on a slider from
// 0 to 100 % in steps of 5; every change is heard at once.
#pragma once

#include <cstdint>

#ifdef __cplusplus
extern "C" {
#endif

int32_t sound_settings_entry(void* argument);

// The audio service's volume (0 to 1) as the settings show it: a percentage rounded up to a
// multiple of 5; and back.
uint8_t sound_settings_volume_to_percent(float volume);
float sound_settings_percent_to_volume(uint8_t percent);

#ifdef __cplusplus
}
#endif
