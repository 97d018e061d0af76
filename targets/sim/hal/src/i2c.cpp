// I2C1 over the bus model: each transfer is handed to the device at its address and takes the
// bus's device time as a busy-wait, as a polled transfer does on the device.
#include "dexi_hal/i2c.h"

#include <cstring>
#include <utility>

#include "dexi/core/check.h"
#include "dexi/core/kernel.h"
#include "dexi/core/mutex.h"
#include "kernel/machine.h"
#include "models/i2c/i2c_bus.h"

// Serves register and raw transfers on one shared bus object guarded by a mutex. A caller acquires
// the bus, passes the returned pointer to the transfer functions and releases it afterwards. The
// register helpers reduce to a write, or to a write of the register number followed by a read. The
// basic write and read find the device by address, spend the bus time, then let the device take or
// give the bytes. Hold the bus for a whole exchange, because a write followed by a read is two
// separate calls to the device.
struct DexiHalI2cBus {
    DexiMutex* lock = nullptr;
    uint64_t machine = 0;  // the machine whose heap holds `lock`
};

namespace {

DexiHalI2cBus internal_bus;

// Counts the register byte as well, so a register write carries at most 63 data bytes.
constexpr size_t kRegisterTransferMax = 64;

void spend_bus_time(size_t bytes) { dexi_delay_us(static_cast<uint32_t>(i2c_bus_transfer_time_us(bytes))); }

}  // namespace

DexiHalI2cBus* dexi_hal_i2c_acquire(DexiHalI2cBusId id) {
    dexi_check(id == DexiHalI2cBusInternal);
    // The lock is also remade when the machine has changed. The old pointer is then overwritten
    // and not freed, because it belongs to the heap of the earlier machine.
    if (internal_bus.lock == nullptr || internal_bus.machine != machine_instance()) {
        // Made on first use; the allocation may block, so a racing first user frees its spare.
        DexiMutex* fresh = dexi_mutex_alloc(DexiMutexTypeNormal);
        {
            DexiCriticalSection critical;
            // Tested again under the critical section: two threads can both have found no lock.
            // The first stores its mutex and clears `fresh`; the second finds the lock in place
            // and keeps `fresh` for the free below.
            if (internal_bus.lock == nullptr || internal_bus.machine != machine_instance()) {
                internal_bus.lock = fresh;
                internal_bus.machine = machine_instance();
                fresh = nullptr;
            }
        }
        if (fresh != nullptr) dexi_mutex_free(fresh);
    }
    // Waits without limit, so a returned pointer means that the caller holds the lock.
    dexi_check(dexi_mutex_acquire(internal_bus.lock, DexiWaitForever) == DexiStatusOk);
    return &internal_bus;
}

void dexi_hal_i2c_release(DexiHalI2cBus* bus) {
    dexi_check(bus == &internal_bus);
    dexi_check(dexi_mutex_release(bus->lock) == DexiStatusOk);
}

bool dexi_hal_i2c_tx(DexiHalI2cBus* bus, uint8_t address, const uint8_t* data, size_t size,
                     uint32_t timeout_ms) {
    dexi_check(bus == &internal_bus);
    I2cDevice* device = i2c_bus_device(address);
    // One byte on top of the data stands for the address. Writing 3 bytes costs the time of 4; if
    // no device has the address, only 1 is spent and the transfer fails.
    spend_bus_time(device ? size + 1 : 1);
    return device != nullptr && device->i2c_write(data, size);
}

bool dexi_hal_i2c_rx(DexiHalI2cBus* bus, uint8_t address, uint8_t* data, size_t size,
                     uint32_t timeout_ms) {
    dexi_check(bus == &internal_bus);
    I2cDevice* device = i2c_bus_device(address);
    spend_bus_time(device ? size + 1 : 1);
    return device != nullptr && device->i2c_read(data, size);
}

bool dexi_hal_i2c_trx(DexiHalI2cBus* bus, uint8_t address, const uint8_t* tx, size_t tx_size,
                      uint8_t* rx, size_t rx_size, uint32_t timeout_ms) {
    // A failed write skips the read and leaves `rx` untouched. Each half pays for its own address
    // byte.
    return dexi_hal_i2c_tx(bus, address, tx, tx_size, timeout_ms) &&
           dexi_hal_i2c_rx(bus, address, rx, rx_size, timeout_ms);
}

bool dexi_hal_i2c_read_mem(DexiHalI2cBus* bus, uint8_t address, uint8_t reg, uint8_t* data,
                           size_t size, uint32_t timeout_ms) {
    return dexi_hal_i2c_trx(bus, address, &reg, 1, data, size, timeout_ms);
}

bool dexi_hal_i2c_write_mem(DexiHalI2cBus* bus, uint8_t address, uint8_t reg, const uint8_t* data,
                            size_t size, uint32_t timeout_ms) {
    // Strictly less, because the register number takes the first place: 63 data bytes fill the
    // 64-byte buffer exactly.
    dexi_check(size < kRegisterTransferMax);
    uint8_t buffer[kRegisterTransferMax];
    buffer[0] = reg;
    std::memcpy(buffer + 1, data, size);
    return dexi_hal_i2c_tx(bus, address, buffer, size + 1, timeout_ms);
}

bool dexi_hal_i2c_read_reg_8(DexiHalI2cBus* bus, uint8_t address, uint8_t reg, uint8_t* value,
                             uint32_t timeout_ms) {
    return dexi_hal_i2c_read_mem(bus, address, reg, value, 1, timeout_ms);
}

bool dexi_hal_i2c_write_reg_8(DexiHalI2cBus* bus, uint8_t address, uint8_t reg, uint8_t value,
                              uint32_t timeout_ms) {
    return dexi_hal_i2c_write_mem(bus, address, reg, &value, 1, timeout_ms);
}

bool dexi_hal_i2c_read_reg_16(DexiHalI2cBus* bus, uint8_t address, uint8_t reg, uint16_t* value,
                              uint32_t timeout_ms) {
    uint8_t bytes[2];
    // On failure `*value` keeps what it held. The high byte comes first, so bytes 0x12, 0x34 give
    // 0x1234.
    if (!dexi_hal_i2c_read_mem(bus, address, reg, bytes, 2, timeout_ms)) return false;
    *value = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
    return true;
}

bool dexi_hal_i2c_write_reg_16(DexiHalI2cBus* bus, uint8_t address, uint8_t reg, uint16_t value,
                               uint32_t timeout_ms) {
    // High byte first, matching the 16-bit read: 0x1234 goes out as 0x12, 0x34.
    const uint8_t bytes[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    return dexi_hal_i2c_write_mem(bus, address, reg, bytes, 2, timeout_ms);
}
