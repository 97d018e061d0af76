// The brightness control service ("BrightnessControl", record "brightness_control"): maps the
// light level (automatic mode) or the user's setting (manual mode) to the front display's
// brightness, the back panel's contrast and the status lights' brightness, with per-output
// overrides for special screens. Mode and manual value persist in "/data/config.json".
//
// User brightness is 0 to 100; internally it is 0 to 10 (value / 10), the light level's scale.
#pragma once

#include <cstdint>

#include "dexi/core/state.h"

#define RECORD_BRIGHTNESS_CONTROL "brightness_control"

typedef struct BrightnessControl BrightnessControl;

typedef uint8_t UserBrightness;      // 0 to 100
typedef uint8_t InternalBrightness;  // 0 to 10

enum BrightnessControlModule : uint8_t {
    BrightnessControlModuleFrontDisplay = 0,
    BrightnessControlModuleBackDisplay = 1,
    BrightnessControlModuleStatusLights = 2,
    BrightnessControlModuleCount = 3,
};

enum BrightnessControlBrightnessMode : uint8_t {
    BrightnessControlBrightnessModeAuto = 0,
    BrightnessControlBrightnessModeManual = 1,
};

struct BrightnessControlState {
    BrightnessControlBrightnessMode mode;
    uint8_t effective_brightness;  // 0 to 100 in steps of 10
    uint8_t brightness_setting;    // the manual value
};

#ifdef __cplusplus
extern "C" {
#endif

int32_t brightness_control_srv(void* context);

// All requests are queued, waiting as long as needed for space.
void brightness_control_set_auto_brightness(BrightnessControl* instance);
void brightness_control_set_manual_brightness(BrightnessControl* instance, UserBrightness brightness);
// The shared state (one BrightnessControlState).
DexiState* brightness_control_get_state(BrightnessControl* instance);
void brightness_control_set_brightness_override(BrightnessControl* instance, BrightnessControlModule module,
                                                UserBrightness override);
void brightness_control_reset_brightness_override(BrightnessControl* instance, BrightnessControlModule module);

#ifdef __cplusplus
}
#endif
