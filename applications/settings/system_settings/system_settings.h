// System settings ("System Settings", app id "system_settings"): shut the device down (once USB
// is unplugged), restart it, read the battery and USB figures, switch developer mode, and reset
// the device to its factory state.
#pragma once

#include <cstdint>

#ifdef __cplusplus
extern "C" {
#endif

// The settings entry: fills a descriptor, or runs the application (settings_app_descriptor.h).
int32_t system_settings_entry(void* argument);

#ifdef __cplusplus
}
#endif
