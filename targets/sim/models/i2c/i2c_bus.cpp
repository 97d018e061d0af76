// The I2C bus's device table.
#include "models/i2c/i2c_bus.h"

#include <array>
#include <atomic>

namespace {

std::array<std::atomic<I2cDevice*>, 128> devices{};

constexpr uint64_t kBitsPerByte = 9;  // eight data bits and the acknowledge
constexpr uint64_t kBusHz = 400000;

}  // namespace

void i2c_bus_attach(uint8_t address, I2cDevice* device) { devices[address & 0x7f] = device; }

I2cDevice* i2c_bus_device(uint8_t address) { return devices[address & 0x7f]; }

uint64_t i2c_bus_transfer_time_us(size_t bytes) {
    return (bytes * kBitsPerByte * 1000000 + kBusHz - 1) / kBusHz;
}
