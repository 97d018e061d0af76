// BH1730FVC ambient light sensor driver on the board's I2C bus (address 0x52 in 8-bit form,
// 50 ms time-outs). Each call holds the bus for its register sequence.
#pragma once

#include <cstdint>

#include "dexi_hal/i2c.h"

typedef DexiHalI2cBusId Bh1730Handle;

// Power and measurement on, integration time about 102.57 ms, gain 1. False when the chip does not
// answer.
bool bh1730_init(Bh1730Handle handle);
// Illuminance from both channels by the sensor's formula for gain 1.
bool bh1730_read_lux(Bh1730Handle handle, float* value);
bool bh1730_read_raw_data0(Bh1730Handle handle, uint16_t* value);
bool bh1730_read_raw_data1(Bh1730Handle handle, uint16_t* value);
// The formula alone (DATA0 of 0 gives 0 lux).
float bh1730_lux_from_counts(uint16_t data0, uint16_t data1);
