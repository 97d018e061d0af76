// The status lights service ("StatusLightsSrv", record "status_lights"): the lights are driven by
// the wireless co-processor; this service keeps their brightness and sends it, and light presets
// with a colour, over the intercom channel of the status lights.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cli/pipe.h"
#include "dexi/core/string.h"
#include "toolbox/color.h"

#define RECORD_STATUS_LIGHTS "status_lights"

typedef struct StatusLights StatusLights;

// Percent; 50 at start.
typedef uint8_t StatusLightsBrightness;

enum StatusLightsPreset : uint8_t {
    StatusLightsPresetOff = 0,
    StatusLightsPresetStaticColor = 1,
    StatusLightsPresetFade = 2,
    StatusLightsPresetRainbowGradient = 3,
    StatusLightsPresetBlink = 4,
    StatusLightsPresetsCount = 5,
};

// The wire frame: 12 bytes, little-endian. Run preset: preset byte, then the colour (blue, green,
// red, alpha). Set brightness: a 32-bit float 0.0 to 2.55 (the brightness byte x 0.01). Byte 8
// is the command id.
constexpr size_t kStatusLightsCommandSize = 12;
enum StatusLightsCommandId : uint8_t {
    StatusLightsCommandIdRunPreset = 0,
    StatusLightsCommandIdSetBrightness = 1,
};

#ifdef __cplusplus
extern "C" {
#endif

int32_t status_lights_srv(void* context);

// Queued; return at once. A preset above 4 is a failed check.
void status_lights_run_preset(StatusLights* instance, StatusLightsPreset preset, Color color);
void status_lights_set_brightness(StatusLights* instance, StatusLightsBrightness brightness);
// The last brightness set (not read back from the co-processor).
StatusLightsBrightness status_lights_get_brightness(StatusLights* instance);

// The "status_lights" command: "<red> <green> <blue>" runs the static colour preset.
void status_lights_cli(PipeSide* pipe, DexiString* args, void* context);

#ifdef __cplusplus
}
#endif
