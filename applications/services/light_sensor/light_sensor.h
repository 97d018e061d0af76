// The light sensor service ("LightSensorSrv"): reads the BH1730 once a second, keeps a moving mean
// of the last five readings, maps it to a light level 0 to 10 and publishes each change of level
// on "light_sensor_events". Its values may be read from any thread (single words).
#pragma once

#include <cstdint>

#include "cli/pipe.h"
#include "dexi/core/string.h"

#define RECORD_LIGHT_SENSOR_EVENTS "light_sensor_events"

struct LightSensorLevel {
    uint8_t val;
};

enum LightSensorEventType : uint8_t {
    LightSensorEventTypeLightLevelChanged = 0,
};

struct LightSensorEvent {
    LightSensorEventType type;
    LightSensorLevel light_level;
};

enum LightSensorLightWavelength : uint8_t {
    LightSensorLightWavelength600nm = 0,  // sensor data 0
    LightSensorLightWavelength840nm = 1,  // sensor data 1
};

#ifdef __cplusplus
extern "C" {
#endif

int32_t light_sensor_srv(void* context);

float light_sensor_get_lux(void);          // the mean of the window
float light_sensor_get_lux_instant(void);  // the last reading
uint8_t light_sensor_get_light_level(void);
bool light_sensor_get_raw_data(LightSensorLightWavelength wavelength, uint16_t* raw);

// The "light_sensor" command.
void light_sensor_cli(PipeSide* pipe, DexiString* args, void* context);

#ifdef __cplusplus
}
#endif
