// The board's ambient light sensor: a BH1730 on the I2C bus (7-bit address 0x29), lit by a light
// level the user sets.
//
// Registers are reached with the command bit (0x80) and a 5-bit address; a write sets the
// register pointer and writes the bytes after it to consecutive registers, a read returns bytes
// from the pointer on. With power and measurement on, each integration period (2.8 us x 964 x
// (256 - TIMING)) yields DATA0 (visible and infrared) and DATA1 (infrared) for the set light,
// scaled by the gain and the integration time; before the first period ends they read 0.
//
// Every call is safe from any host thread.
#pragma once

#include <cstdint>

constexpr uint8_t kBh1730Address = 0x29;

// Puts a fresh sensor on the bus (power-on register values) and keeps the light level.
void bh1730_model_attach();
// Takes it off the bus: transfers to its address are no longer acknowledged.
void bh1730_model_detach();
// The light falling on the sensor, in lux (negative taken as 0).
void bh1730_model_set_lux(double lux);
double bh1730_model_lux();

struct Bh1730Counts {
    uint16_t data0;
    uint16_t data1;
};
// What the sensor would measure now with its present settings (tests).
Bh1730Counts bh1730_model_counts();
