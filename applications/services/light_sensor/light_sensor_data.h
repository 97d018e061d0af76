// The light sensor's measurements: a moving window of lux readings, its mean, and the mean mapped
// to a light level (logarithmic by default, linear when configured).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kLightSensorWindowSize = 5;

struct LightSensorDataConfig {
    size_t window_size;
    uint8_t light_level_max;
    float lux_min;
    float lux_max;
    bool use_logarithmic_mapping;
};

constexpr LightSensorDataConfig kLightSensorDataConfigDefault = {kLightSensorWindowSize, 10, 10.0f, 10000.0f, true};

struct LightSensorData {
    LightSensorDataConfig config;
    float measurements[kLightSensorWindowSize];
    size_t measurement_index;
    float lux_mean;
    float lux_instant;
    uint8_t light_level;
};

void light_sensor_data_init(LightSensorData* data, const LightSensorDataConfig& config);
// Stores the reading, updates the mean and the light level; returns the level.
uint8_t light_sensor_data_add(LightSensorData* data, float lux);
uint8_t light_sensor_data_map(const LightSensorDataConfig& config, float lux);
