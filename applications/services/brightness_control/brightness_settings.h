// The brightness settings file "/data/config.json" (version 1): "mode" ("auto" or "manual",
// default "auto") and "brightness" (0 to 100, default 50; anything else takes the default).
#pragma once

#include <cstdint>

struct BrightnessSettings {
    uint8_t mode;  // BrightnessControlBrightnessMode
    int32_t brightness;
};

// Runs on the service's thread (the path is the service's own data folder).
BrightnessSettings brightness_settings_load();
bool brightness_settings_save(const BrightnessSettings& settings);
