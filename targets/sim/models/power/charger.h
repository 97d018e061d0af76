// The board's buck-boost charger on the I2C bus (7-bit address 0x6B): its register file (8-bit
// registers, 16-bit ones most significant byte first, auto-increment), the charge state machine
// driving the battery from the USB input, the ADC, clear-on-read flags with masks and the
// interrupt pulse, the watchdog, and the ship and reset controls, which end or restart the
// simulated machine.
//
// Every call runs under the power board's lock (models/power/power_lock.h).
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "kernel/machine.h"
#include "models/i2c/i2c_bus.h"
#include "models/power/battery.h"
#include "models/power/usb_source.h"

constexpr uint8_t kChargerI2cAddress = 0x6B;
constexpr uint8_t kChargerPartNumber = 3;

// What the charger's fault injection can do.
struct ChargerFaults {
    bool no_acknowledge = false;  // the chip answers no transfer
    unsigned failing_transfers = 0;  // the next N transfers are not acknowledged
    uint8_t part_number = kChargerPartNumber;
    bool input_overvoltage = false;
};

class ChargerModel : public I2cDevice {
public:
    ChargerModel(Battery& battery, UsbSource& usb);

    bool i2c_write(const uint8_t* data, size_t size) override;
    bool i2c_read(uint8_t* data, size_t size) override;

    // Brings the model to the present device time (charge, discharge, flags, interrupt).
    void update();
    void set_load_ma(double ma) { load_ma_ = ma; }
    double load_ma() const { return load_ma_; }
    ChargerFaults& faults() { return faults_; }
    // The interrupt line's falling edge (the board wires it to the microcontroller's pin).
    std::function<void()> interrupt_pulse;

    // Observation for tests.
    uint8_t reg(uint8_t address) const { return registers_[address]; }
    uint16_t reg16(uint8_t address) const { return static_cast<uint16_t>(registers_[address] << 8 | registers_[address + 1]); }
    double battery_current_ma() const { return battery_current_ma_; }
    double input_current_ma() const { return input_current_ma_; }
    uint32_t input_limit_ma() const;
    uint32_t charge_limit_ma() const;
    uint8_t charge_state() const { return charge_state_; }

private:
    void reset_registers();
    void write_register(uint8_t address, uint8_t value);
    uint8_t read_register(uint8_t address);
    void step(double seconds);
    void settle_status();
    double charge_current_wanted(double open_circuit_mv);
    void sample_adc();
    void apply_power_switch();
    bool transfer_fails();
    void set_word(uint8_t address, uint16_t value);
    bool battery_too_hot_or_cold() const;
    bool power_good() const;

    Battery& battery_;
    UsbSource& usb_;
    std::array<uint8_t, 0x49> registers_{};
    uint8_t pointer_ = 0;
    ChargerFaults faults_;
    double load_ma_ = 300.0;
    double battery_current_ma_ = 0;
    double input_current_ma_ = 0;
    double die_temperature_c_ = 25.0;
    uint8_t charge_state_ = 0;
    bool terminated_ = false;
    MachineTime updated_at_ = 0;
    MachineTime watchdog_fed_at_ = 0;
};
