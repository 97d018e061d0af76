// Window, mean and level mapping of the light sensor's readings.
#include "light_sensor/light_sensor_data.h"

#include <cmath>

#include "dexi/core/check.h"
#include "dexi/core/log.h"

namespace {
constexpr const char* kTag = "LightSensorData";
}

void light_sensor_data_init(LightSensorData* data, const LightSensorDataConfig& config) {
    // The upper bound is the size of the measurements array; a size of zero would make the mean
    // and the index wrap divide by zero.
    dexi_check(config.window_size > 0 && config.window_size <= kLightSensorWindowSize);
    *data = {};
    data->config = config;
    // The window starts full of the minimum, so the mean is defined from the first reading and
    // climbs or stays from there. The level stays 0, which is what lux_min maps to.
    for (float& measurement : data->measurements) measurement = config.lux_min;
    data->lux_mean = config.lux_min;
    data->lux_instant = config.lux_min;
}

uint8_t light_sensor_data_map(const LightSensorDataConfig& config, float lux) {
    // Clamping comes first because the logarithm of 0 lux is minus infinity. Logarithmic mapping
    // therefore needs a lux_min above zero.
    const float clamped = std::fmin(std::fmax(lux, config.lux_min), config.lux_max);
    float level;
    if (config.use_logarithmic_mapping) {
        // With the defaults, 100 lux gives 10 * (ln 100 - ln 10) / (ln 10000 - ln 10) = 3.33,
        // which rounds to 3.
        level = config.light_level_max * (std::log(clamped) - std::log(config.lux_min)) /
                (std::log(config.lux_max) - std::log(config.lux_min));
    } else {
        level = config.light_level_max * (clamped - config.lux_min) / (config.lux_max - config.lux_min);
    }
    // Catches rounding just outside the range before the cast to an unsigned byte.
    level = std::fmin(std::fmax(level, 0.0f), static_cast<float>(config.light_level_max));
    const auto mapped = static_cast<uint8_t>(std::lround(level));
    dexi_log_print_format(DexiLogLevelTrace, kTag, "Light mapping: lux=%.2f -> level=%d (mode=%s)",
                          static_cast<double>(lux), mapped, config.use_logarithmic_mapping ? "logarithmic" : "linear");
    return mapped;
}

uint8_t light_sensor_data_add(LightSensorData* data, float lux) {
    data->lux_instant = lux;
    data->measurements[data->measurement_index] = lux;
    data->measurement_index = (data->measurement_index + 1) % data->config.window_size;
    // Summed afresh for each reading, so no rounding error builds up.
    float sum = 0;
    for (size_t i = 0; i < data->config.window_size; ++i) sum += data->measurements[i];
    data->lux_mean = sum / static_cast<float>(data->config.window_size);
    data->light_level = light_sensor_data_map(data->config, data->lux_mean);
    dexi_log_print_format(DexiLogLevelTrace, kTag, "new Lux: %.2f. New sum: %.2f. New mean: %.2f. level: %d",
                          static_cast<double>(lux), static_cast<double>(sum), static_cast<double>(data->lux_mean),
                          data->light_level);
    return data->light_level;
}
