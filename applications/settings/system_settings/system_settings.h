// System settings ("System Settings", app id "system_settings"): shut the device down (once USB
// is unplugged), restart it, read the battery and USB figures, switch developer mode, and reset
// the device to its factory state.
#pragma once

#include <cstdint>

#include "power/power.h"

#ifdef __cplusplus
extern "C" {
#endif

// The settings entry: fills a descriptor, or runs the application (settings_app_descriptor.h).
int32_t system_settings_entry(void* argument);

// The charge state the Info page shows: "Charging", "Charged" or "Discharging".
const char* system_settings_charge_state_text(const PowerInfo* info);

#ifdef __cplusplus
}
#endif
