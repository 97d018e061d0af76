// The light sensor service thread: a 1 s loop timer reads the sensor; other threads read the
// latest values through the getters.
#include <cstdlib>

#include "dexi/core/check.h"
#include "dexi/core/event_loop.h"
#include "dexi/core/log.h"
#include "dexi/core/pubsub.h"
#include "dexi/core/record.h"
#include "drivers/bh1730.h"
#include "light_sensor/light_sensor.h"
#include "light_sensor/light_sensor_data.h"

namespace {

constexpr const char* kTag = "LightSensor";
constexpr uint32_t kReadPeriodMs = 1000;
// The level itself starts at 0. Because this value differs from it, a dark room is announced too:
// a first reading that maps to 0 counts as a change.
constexpr uint8_t kStartLevelPrevious = 10;
constexpr Bh1730Handle kSensorBus = DexiHalI2cBusInternal;

}  // namespace

// One instance, never freed. After setup its readings and levels are written by the timer callback
// in the service thread, while the getters read single fields from other threads without a lock.
struct LightSensor {
    DexiEventLoop* event_loop;
    DexiEventLoopTimer* timer;
    DexiPubSub* event_pubsub;
    LightSensorData data;
    uint8_t light_level_previous;
    uint8_t light_level;
    bool sensor_alive;
};

namespace {

// Set once the service runs; the getters read through it.
LightSensor* volatile light_sensor_instance = nullptr;

// Timer callback, run in the service thread. A failed read returns before anything is stored, so
// the window, mean and level keep their last values and the next period tries again.
void light_sensor_read(void* context) {
    auto* sensor = static_cast<LightSensor*>(context);
    float lux = 0;
    if (!bh1730_read_lux(kSensorBus, &lux)) {
        dexi_log_print_format(DexiLogLevelError, kTag, "Failed to read light sensor");
        return;
    }
    dexi_log_print_format(DexiLogLevelTrace, kTag, "Light sensor: %.2f lux", static_cast<double>(lux));
    sensor->light_level = light_sensor_data_add(&sensor->data, lux);
    if (sensor->light_level == sensor->light_level_previous) return;
    dexi_log_print_format(DexiLogLevelDebug, kTag, "Light level changed: %u -> %u", sensor->light_level_previous,
                          sensor->light_level);
    // The event is a local, so a subscriber has to copy the level and must not keep the pointer.
    LightSensorEvent event{LightSensorEventTypeLightLevelChanged, {sensor->light_level}};
    dexi_pubsub_publish(sensor->event_pubsub, &event);
    sensor->light_level_previous = sensor->light_level;
}

LightSensor* light_sensor_alloc() {
    auto* sensor = static_cast<LightSensor*>(calloc(1, sizeof(LightSensor)));
    sensor->event_loop = dexi_event_loop_alloc();
    sensor->timer = dexi_event_loop_timer_alloc(sensor->event_loop, light_sensor_read, DexiEventLoopTimerTypePeriodic,
                                                sensor);
    sensor->event_pubsub = dexi_pubsub_alloc();
    light_sensor_data_init(&sensor->data, kLightSensorDataConfigDefault);
    sensor->light_level_previous = kStartLevelPrevious;
    sensor->light_level = sensor->data.light_level;
    sensor->sensor_alive = bh1730_init(kSensorBus);
    // Without a sensor the timer is not started. The service still runs and creates its record,
    // and the getters keep returning the starting values: level 0 and 10 lux.
    if (sensor->sensor_alive) {
        dexi_event_loop_timer_start(sensor->timer, kReadPeriodMs);
    } else {
        dexi_log_print_format(DexiLogLevelError, kTag, "Failed to initialize light sensor");
    }
    return sensor;
}

}  // namespace

int32_t light_sensor_srv(void*) {
    LightSensor* sensor = light_sensor_alloc();
    // Set before the record is created, so a thread that has obtained the record can call the
    // getters without failing their check.
    light_sensor_instance = sensor;
    dexi_record_create(RECORD_LIGHT_SENSOR_EVENTS, sensor->event_pubsub);
    dexi_event_loop_run(sensor->event_loop);
    // The loop is meant to run for as long as the device does; the function has no value to
    // return.
    dexi_crash("LightSensorSrv event loop ended");
}

float light_sensor_get_lux(void) {
    // The volatile pointer is read once, so the check and the access use the same value.
    LightSensor* sensor = light_sensor_instance;
    dexi_check(sensor != nullptr);
    return sensor->data.lux_mean;
}

float light_sensor_get_lux_instant(void) {
    LightSensor* sensor = light_sensor_instance;
    dexi_check(sensor != nullptr);
    return sensor->data.lux_instant;
}

uint8_t light_sensor_get_light_level(void) {
    LightSensor* sensor = light_sensor_instance;
    dexi_check(sensor != nullptr);
    return sensor->light_level;
}

bool light_sensor_get_raw_data(LightSensorLightWavelength wavelength, uint16_t* raw) {
    dexi_check(raw != nullptr);
    // Goes straight to the chip in the caller's thread, past the window and the service instance,
    // so it gives a fresh reading or false.
    switch (wavelength) {
    case LightSensorLightWavelength600nm: return bh1730_read_raw_data0(kSensorBus, raw);
    case LightSensorLightWavelength840nm: return bh1730_read_raw_data1(kSensorBus, raw);
    }
    // Reached only with a value outside the enum, since both channels return above.
    dexi_crash("unknown wavelength");
}
