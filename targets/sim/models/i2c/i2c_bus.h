// The board's I2C bus as the models see it: devices attach at their 7-bit address and answer the
// transfers the HAL makes. Calls come from the CPU's thread; a device must not block.
#pragma once

#include <cstddef>
#include <cstdint>

class I2cDevice {
public:
    virtual ~I2cDevice() = default;
    // A write transfer (address byte acknowledged). False = not acknowledged.
    virtual bool i2c_write(const uint8_t* data, size_t size) = 0;
    // A read transfer of `size` bytes. False = not acknowledged.
    virtual bool i2c_read(uint8_t* data, size_t size) = 0;
};

// Attaches a device at `address` (replacing any earlier one); nullptr detaches.
void i2c_bus_attach(uint8_t address, I2cDevice* device);
I2cDevice* i2c_bus_device(uint8_t address);

// Device time one transfer of `bytes` bytes (address byte included) takes at 400 kHz.
uint64_t i2c_bus_transfer_time_us(size_t bytes);
