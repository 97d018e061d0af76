// The board's I2C bus (I2C1 at 400 kHz): the light sensor and the charger sit on it. Transfers are
// polled and take the bus's device time; every transfer names the device's 7-bit address.
//
// The bus is shared by several services: hold it with dexi_hal_i2c_acquire/release around a
// register sequence that must not be interleaved (the bus lock of the overview).
#pragma once

#include <cstddef>
#include <cstdint>

enum DexiHalI2cBusId : uint8_t {
    DexiHalI2cBusInternal = 0,
};

typedef struct DexiHalI2cBus DexiHalI2cBus;

// Takes the bus for the calling thread (a mutex: waits while another thread holds it).
DexiHalI2cBus* dexi_hal_i2c_acquire(DexiHalI2cBusId id);
void dexi_hal_i2c_release(DexiHalI2cBus* bus);

// Plain transfers. False when the device did not acknowledge (absent, busy) or the time-out passed.
bool dexi_hal_i2c_tx(DexiHalI2cBus* bus, uint8_t address, const uint8_t* data, size_t size,
                     uint32_t timeout_ms);
bool dexi_hal_i2c_rx(DexiHalI2cBus* bus, uint8_t address, uint8_t* data, size_t size,
                     uint32_t timeout_ms);
// A write followed by a repeated start and a read (the usual register read).
bool dexi_hal_i2c_trx(DexiHalI2cBus* bus, uint8_t address, const uint8_t* tx, size_t tx_size,
                      uint8_t* rx, size_t rx_size, uint32_t timeout_ms);

// Register helpers over one 8-bit register address.
bool dexi_hal_i2c_read_reg_8(DexiHalI2cBus* bus, uint8_t address, uint8_t reg, uint8_t* value,
                             uint32_t timeout_ms);
bool dexi_hal_i2c_write_reg_8(DexiHalI2cBus* bus, uint8_t address, uint8_t reg, uint8_t value,
                              uint32_t timeout_ms);
// 16-bit registers, big-endian on the wire.
bool dexi_hal_i2c_read_reg_16(DexiHalI2cBus* bus, uint8_t address, uint8_t reg, uint16_t* value,
                              uint32_t timeout_ms);
bool dexi_hal_i2c_write_reg_16(DexiHalI2cBus* bus, uint8_t address, uint8_t reg, uint16_t value,
                               uint32_t timeout_ms);
bool dexi_hal_i2c_read_mem(DexiHalI2cBus* bus, uint8_t address, uint8_t reg, uint8_t* data,
                           size_t size, uint32_t timeout_ms);
bool dexi_hal_i2c_write_mem(DexiHalI2cBus* bus, uint8_t address, uint8_t reg, const uint8_t* data,
                            size_t size, uint32_t timeout_ms);
