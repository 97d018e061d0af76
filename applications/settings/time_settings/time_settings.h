// Time settings ("Time settings", app id "time_settings"): the time zone, chosen from the zones
// with their offsets of today, and the time format. Both live in the time service's settings.
#pragma once

#include <cstdint>

#ifdef __cplusplus
extern "C" {
#endif

int32_t time_settings_entry(void* argument);

#ifdef __cplusplus
}
#endif
