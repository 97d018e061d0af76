// Register sequences of the charger. The caller holds the bus, so a read-modify-write is not
// interleaved with another thread's access.
#include "drivers/bq25798.h"

#include <cstring>

#include "dexi/core/check.h"
#include "dexi/core/log.h"

namespace {

// Turns charger operations into register transfers on a bus the caller already holds. Setters
// convert milliamps and millivolts to steps of 10 and write a whole word, while single bits go
// through a read-modify-write. Getters read a run of registers into a local buffer and fill the
// caller's output only when the transfer succeeded. A reset discards what bq25798_set_cfg wrote,
// so the configuration has to be applied again after it.
constexpr const char* kTag = "bq25798";
constexpr uint8_t kAddress = 0xD6 >> 1;
constexpr uint32_t kTimeoutMs = 50;

// Limits and ADC results take two consecutive addresses each, and block transfers rely on the chip
// advancing the address by itself.
enum : uint8_t {
    kRegChargeVoltageLimit = 0x01,
    kRegChargeCurrentLimit = 0x03,
    kRegInputCurrentLimit = 0x06,
    kRegTerminationControl = 0x09,
    kRegChargerControl0 = 0x0F,
    kRegChargerControl1 = 0x10,
    kRegChargerControl2 = 0x11,
    kRegChargerControl3 = 0x12,
    kRegChargerControl5 = 0x14,
    kRegNtcControl0 = 0x17,
    kRegNtcControl1 = 0x18,
    kRegChargerStatus0 = 0x1B,
    kRegFaultStatus0 = 0x20,
    kRegChargerFlag0 = 0x22,
    kRegChargerMask0 = 0x28,
    kRegAdcControl = 0x2E,
    kRegIbusAdc = 0x31,
    kRegVbatAdc = 0x3B,
    kRegPartInformation = 0x48,
};

// Each bit belongs to one register only. The same position recurs with another meaning, as with
// kAdcEnable and kSfetPresent, so a mask must not be used with a different register.
constexpr uint8_t kRegisterReset = 1 << 6;
constexpr uint8_t kEnableCharge = 1 << 5;
constexpr uint8_t kWatchdogReset = 1 << 3;
constexpr uint8_t kWatchdogMask = 0x07;
constexpr uint8_t kAdcEnable = 1 << 7;
constexpr uint8_t kPfmForwardDisable = 1 << 4;
constexpr uint8_t kSfetPresent = 1 << 7;
constexpr uint8_t kEnableIbat = 1 << 5;
constexpr uint8_t kEnableExternalIlim = 1 << 1;
constexpr uint8_t kShipDriverNoDelay = 1 << 0;
constexpr uint8_t kShipDriverControlShift = 1;
// JEITA_VSET 3, JEITA_ISETH 2, JEITA_ISETC 1.
constexpr uint8_t kJeitaSettings = 0x72;
// TS_COOL 5 C, TS_WARM 55 C, BHOT 60 C, BCOLD -10 C, TS_IGNORE 0.
constexpr uint8_t kTemperatureSettings = 0x34;
constexpr uint32_t kStartInputCurrentMa = 500;
// 100 / 1024, so a raw value of 606 is about 59.2 percent.
constexpr float kThermistorPercentPerLsb = 0.0976563f;
constexpr float kDieCelsiusPerLsb = 0.5f;

bool write_8(DexiHalI2cBus* bus, uint8_t reg, uint8_t value) {
    return dexi_hal_i2c_write_reg_8(bus, kAddress, reg, value, kTimeoutMs);
}

bool read_8(DexiHalI2cBus* bus, uint8_t reg, uint8_t* value) {
    return dexi_hal_i2c_read_reg_8(bus, kAddress, reg, value, kTimeoutMs);
}

bool write_16(DexiHalI2cBus* bus, uint8_t reg, uint16_t value) {
    return dexi_hal_i2c_write_reg_16(bus, kAddress, reg, value, kTimeoutMs);
}

// Clears `clear` and sets `set` in one register.
bool modify_8(DexiHalI2cBus* bus, uint8_t reg, uint8_t clear, uint8_t set) {
    uint8_t value = 0;
    // A failed read returns before the write, so a guessed value never reaches the register.
    if (!read_8(bus, reg, &value)) return false;
    // Setting comes after clearing, so a bit named in both masks ends up set.
    // bq25798_charge_enable depends on that.
    return write_8(bus, reg, static_cast<uint8_t>((value & ~clear) | set));
}

// Joins two bytes with the high one first: 0x01, 0x9A gives 410.
uint16_t word_at(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]); }

}  // namespace

bool bq25798_init(DexiHalI2cBus* bus) {
    // Starts at 0 so that a failed read logs part 0 and revision 0. A byte of 0x19 gives part 3,
    // revision 1.
    uint8_t info = 0;
    const bool read = read_8(bus, kRegPartInformation, &info);
    const uint8_t part = (info >> 3) & 7;
    dexi_log_print_format(DexiLogLevelInfo, kTag, "ret: %u pn: %u rev: %u", read ? 1u : 0u, part, info & 7u);
    return read && part == kBq25798PartNumber;
}

// Writes the whole register, so its other bits become 0.
bool bq25798_reset(DexiHalI2cBus* bus) { return write_8(bus, kRegTerminationControl, kRegisterReset); }

bool bq25798_set_cfg(DexiHalI2cBus* bus) {
    // Interrupts for VBUS present only: the periodic reads cover the rest.
    const uint8_t masks[] = {0xFE, 0xFF, 0xFF, 0xFF};
    // Clears the three watchdog bits and sets the reset bit in one write. Left running, the
    // watchdog would put the charge settings back to their defaults.
    bool ok = modify_8(bus, kRegChargerControl1, kWatchdogMask, kWatchdogReset);
    // Fills the four mask registers from 0x28 on. A 1 silences a flag, so 0xFE leaves only bit 0
    // of the first.
    ok = ok && dexi_hal_i2c_write_mem(bus, kAddress, kRegChargerMask0, masks, sizeof(masks), kTimeoutMs);
    ok = ok && write_8(bus, kRegAdcControl, kAdcEnable);
    ok = ok && write_8(bus, kRegChargerControl2, 0x00);
    ok = ok && modify_8(bus, kRegChargerControl3, 0, kPfmForwardDisable);
    // Without kEnableIbat the battery current reads 0 while discharging.
    ok = ok && modify_8(bus, kRegChargerControl5, kEnableExternalIlim, kEnableIbat | kSfetPresent);
    ok = ok && write_8(bus, kRegNtcControl0, kJeitaSettings);
    ok = ok && write_8(bus, kRegNtcControl1, kTemperatureSettings);
    // The first failure skips everything after it, but the registers already written keep their
    // new values.
    return ok && bq25798_set_input_current_limit(bus, kStartInputCurrentMa);
}

bool bq25798_get_charger_status(DexiHalI2cBus* bus, Bq25798ChargerStatus* status) {
    // The struct size sets the transfer length, so the fields must keep covering exactly the
    // registers being read.
    uint8_t bytes[sizeof(Bq25798ChargerStatus)];
    if (!dexi_hal_i2c_read_mem(bus, kAddress, kRegChargerStatus0, bytes, sizeof(bytes), kTimeoutMs)) return false;
    std::memcpy(status, bytes, sizeof(bytes));
    return true;
}

bool bq25798_get_charger_fault(DexiHalI2cBus* bus, Bq25798ChargerFault* fault) {
    uint8_t bytes[sizeof(Bq25798ChargerFault)];
    if (!dexi_hal_i2c_read_mem(bus, kAddress, kRegFaultStatus0, bytes, sizeof(bytes), kTimeoutMs)) return false;
    std::memcpy(fault, bytes, sizeof(bytes));
    return true;
}

bool bq25798_get_charger_irq_flags(DexiHalI2cBus* bus, uint32_t* flags) {
    uint8_t bytes[4];
    // Reading clears the flags in the chip, so the caller has to act on this result. The top byte
    // is widened before its shift because 0x80 and above would not fit in an int.
    if (!dexi_hal_i2c_read_mem(bus, kAddress, kRegChargerFlag0, bytes, sizeof(bytes), kTimeoutMs)) return false;
    *flags = static_cast<uint32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16) | static_cast<uint32_t>(bytes[3]) << 24;
    return true;
}

bool bq25798_get_adc_values(DexiHalI2cBus* bus, Bq25798AdcValues* values) {
    uint8_t input[6];   // IBUS, IBAT, VBUS
    uint8_t battery[8]; // VBAT, VSYS, TS, TDIE
    // Two reads, 0x31 to 0x36 and 0x3B to 0x42, skip the registers between them. Both must succeed
    // before any value is stored.
    if (!dexi_hal_i2c_read_mem(bus, kAddress, kRegIbusAdc, input, sizeof(input), kTimeoutMs) ||
        !dexi_hal_i2c_read_mem(bus, kAddress, kRegVbatAdc, battery, sizeof(battery), kTimeoutMs)) {
        return false;
    }
    values->usb_i = word_at(input);
    // Reading the word as signed makes 0xFED4 come out as -300 mA, a discharge.
    values->bat_i = static_cast<int16_t>(word_at(input + 2));
    values->usb_v = word_at(input + 4);
    values->bat_v = word_at(battery);
    values->sys_v = word_at(battery + 2);
    values->temp_bat_pct = static_cast<float>(word_at(battery + 4)) * kThermistorPercentPerLsb;
    // Signed as well, in half degrees: a raw 50 is 25.0 C.
    values->temp_charger = static_cast<float>(static_cast<int16_t>(word_at(battery + 6))) * kDieCelsiusPerLsb;
    return true;
}

bool bq25798_adc_enable(DexiHalI2cBus* bus, bool enable) {
    return write_8(bus, kRegAdcControl, enable ? kAdcEnable : 0);
}

bool bq25798_set_input_current_limit(DexiHalI2cBus* bus, uint32_t current_ma) {
    dexi_check(current_ma <= 3300);
    // Division drops the remainder, so 3250 and 3259 mA both write 325.
    return write_16(bus, kRegInputCurrentLimit, static_cast<uint16_t>(current_ma / 10));
}

bool bq25798_set_charge_current_limit(DexiHalI2cBus* bus, uint32_t current_ma) {
    dexi_check(current_ma <= 5000);
    // The check limits the step count to 500, which fits in the nine bits kept here.
    return write_16(bus, kRegChargeCurrentLimit, static_cast<uint16_t>((current_ma / 10) & 0x1FF));
}

bool bq25798_set_charge_voltage_limit(DexiHalI2cBus* bus, uint32_t voltage_mv) {
    dexi_check(voltage_mv <= 4200);
    return write_16(bus, kRegChargeVoltageLimit, static_cast<uint16_t>((voltage_mv / 10) & 0x7FF));
}

bool bq25798_charge_enable(DexiHalI2cBus* bus, bool enable) {
    // The bit is always in the clear mask and is set again only when enabling.
    return modify_8(bus, kRegChargerControl0, kEnableCharge, enable ? kEnableCharge : 0);
}

bool bq25798_power_switch(DexiHalI2cBus* bus, Bq25798PowerSwitch mode) {
    // Keeps the mode within its two bits. Bq25798PowerOff, for example, writes 1 | 2 << 1 = 5 into
    // the low three bits.
    dexi_check(mode <= Bq25798PowerReset);
    // Bits 7..3 stay; no 10 s delay; the switch mode in bits 2..1.
    return modify_8(bus, kRegChargerControl2, 0x07,
                    static_cast<uint8_t>(kShipDriverNoDelay | mode << kShipDriverControlShift));
}
