// The charger's registers and its power path. The model integrates charge and discharge in
// steps of at most one second whenever it is read or its periodic model event runs, so readings
// are exact at the time the firmware makes them.
#include "models/power/charger.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Register addresses (the chip's map).
enum : uint8_t {
    // The word registers (set_word, reg16) also own the following address: the charge voltage
    // takes 0x01 for its high byte and 0x02 for its low byte.
    kRegChargeVoltage = 0x01,
    kRegChargeCurrent = 0x03,
    kRegInputVoltage = 0x05,
    kRegInputCurrent = 0x06,
    kRegPrecharge = 0x08,
    kRegTermination = 0x09,
    kRegRecharge = 0x0A,
    kRegChargerControl0 = 0x0F,
    kRegChargerControl1 = 0x10,
    kRegChargerControl2 = 0x11,
    kRegChargerControl5 = 0x14,
    kRegTemperature = 0x18,
    kRegJeita = 0x17,
    // First of five consecutive status bytes, 0x1B to 0x1F, which settle_status() rewrites as one
    // array.
    kRegStatus0 = 0x1B,
    kRegFault0 = 0x20,
    // The four flag bytes from here pair by index with the four mask bytes from kRegMask0, and the
    // two fault flags pair likewise with kRegFaultMask0. Keep the blocks contiguous: the range
    // checks for read-only and clear-on-read addresses rely on it.
    kRegFlag0 = 0x22,
    kRegFaultFlag0 = 0x26,
    kRegMask0 = 0x28,
    kRegFaultMask0 = 0x2C,
    kRegAdcControl = 0x2E,
    kRegIbus = 0x31,
    kRegIbat = 0x33,
    kRegVbus = 0x35,
    kRegVac1 = 0x37,
    kRegVbat = 0x3B,
    kRegVsys = 0x3D,
    kRegTs = 0x3F,
    kRegTdie = 0x41,
    kRegPartInformation = 0x48,
};

constexpr uint8_t kRegisterReset = 1 << 6;    // in kRegTermination
constexpr uint8_t kEnableCharge = 1 << 5;      // in kRegChargerControl0
constexpr uint8_t kEnableTermination = 1 << 1; // in kRegChargerControl0
constexpr uint8_t kWatchdogReset = 1 << 3;     // in kRegChargerControl1
constexpr uint8_t kAutoInputDetection = 1 << 6;  // in kRegChargerControl2
constexpr uint8_t kEnableDischargeSensing = 1 << 5;  // in kRegChargerControl5
constexpr uint8_t kAdcEnable = 1 << 7;
constexpr uint8_t kDeviceRevision = 1;

constexpr double kVbusPresentMv = 3400;
// Fraction of input power that reaches the battery side; the remainder becomes heat in the die.
constexpr double kEfficiency = 0.9;
constexpr double kSystemMinimumMv = 3500;
constexpr double kTrickleBelowMv = 2200;
constexpr double kTrickleMa = 100;
constexpr double kAmbientC = 25;
constexpr double kDieHeatingCPerW = 20;
constexpr double kBatteryCutoffMv = 2500;
constexpr double kMaxStepSeconds = 1.0;
constexpr MachineTime kShipDelayUs = 10'000'000;

// Indexed by the low three bits of kRegChargerControl1; a period of 0 turns the watchdog off.
constexpr double kWatchdogSeconds[] = {0, 0.5, 1, 2, 20, 40, 80, 160};
// Share of the charge voltage below which precharge applies, indexed by the top two bits of
// kRegPrecharge. The default index 3 gives 4200 * 0.714, about 2999 mV.
constexpr double kLowVoltageFraction[] = {0.15, 0.622, 0.667, 0.714};
constexpr double kJeitaCurrentFraction[] = {0, 0.2, 0.4, 1.0};
constexpr double kCoolC[] = {5, 10, 15, 20};
constexpr double kWarmC[] = {40, 45, 50, 55};
// The last entry lies beyond any battery temperature, so choosing it effectively disables the hot
// limit.
constexpr double kHotC[] = {55, 60, 65, 1000};

// Thermistor network of the board: 10 kOhm at 25 C (B 3380 K), 5230 Ohm up, 31600 Ohm parallel.
double thermistor_percent(double celsius) {
    // The result is the divider's output as a percentage of its supply, falling as the battery
    // warms. At 25 C the exponent is 0, so ntc is 10000 Ohm, low is about 7596 Ohm and the result
    // is about 59.2 %.
    const double kelvin = celsius + 273.15;
    const double ntc = 10000.0 * std::exp(3380.0 * (1.0 / kelvin - 1.0 / 298.15));
    const double low = 1.0 / (1.0 / ntc + 1.0 / 31600.0);
    return low / (5230.0 + low) * 100.0;
}

// Rounds, then passes through int16_t so that negative values become two's complement: -300 gives
// 0xFED4. The value must fit in 16 signed bits.
uint16_t signed_word(double value) { return static_cast<uint16_t>(static_cast<int16_t>(std::lround(value))); }

}  // namespace

// The defaults must be loaded before settle_status(), which reads limits and thresholds from the
// registers. Starting both clocks at the present time keeps the first update() from integrating
// the time before the model existed.
ChargerModel::ChargerModel(Battery& battery, UsbSource& usb) : battery_(battery), usb_(usb) {
    reset_registers();
    updated_at_ = machine_now();
    watchdog_fed_at_ = updated_at_;
    settle_status();
    // Flags from power-up are not news: the firmware starts with them cleared.
    for (uint8_t r = kRegFlag0; r < kRegMask0; r++) registers_[r] = 0;
}

void ChargerModel::set_word(uint8_t address, uint16_t value) {
    registers_[address] = static_cast<uint8_t>(value >> 8);
    registers_[address + 1] = static_cast<uint8_t>(value);
}

// Shared by power-up, the register reset bit and watchdog expiry. The old contents are copied
// first because fill() wipes the status and flag range that is put back at the end. ADC results
// are not put back; they stay zero until the next sample.
void ChargerModel::reset_registers() {
    const std::array<uint8_t, 0x49> status = registers_;
    registers_.fill(0);
    set_word(kRegChargeVoltage, 420);   // 4200 mV
    set_word(kRegChargeCurrent, 100);   // 1000 mA
    registers_[kRegInputVoltage] = 36;  // 3600 mV
    set_word(kRegInputCurrent, 300);    // 3000 mA
    registers_[kRegPrecharge] = 0xC3;   // VBAT_LOWV 71.4 %, 120 mA
    registers_[kRegTermination] = 0x05; // 200 mA
    registers_[kRegRecharge] = 0x03;    // 200 mV below the charge voltage
    registers_[kRegChargerControl0] = kEnableCharge | kEnableTermination;
    registers_[kRegChargerControl1] = 0x05;  // watchdog 40 s
    registers_[kRegChargerControl2] = kAutoInputDetection;
    registers_[kRegChargerControl5] = 0x16;
    registers_[kRegJeita] = 0x7A;
    registers_[kRegTemperature] = 0x54;
    registers_[kRegAdcControl] = 0x30;
    // The part number is read from the faults here only, so a changed one shows after the next
    // register reset. Part 3 gives 3 << 3 | 1 = 0x19.
    registers_[kRegPartInformation] = static_cast<uint8_t>(faults_.part_number << 3 | kDeviceRevision);
    // Status and flags describe the hardware, not settings: a register reset keeps them.
    for (uint8_t r = kRegStatus0; r < kRegMask0; r++) registers_[r] = status[r];
    terminated_ = false;
}

// Nine bits in steps of 10 mA: the default 300 means 3000 mA, and the largest setting is 5110 mA.
uint32_t ChargerModel::input_limit_ma() const { return (reg16(kRegInputCurrent) & 0x1ff) * 10u; }
uint32_t ChargerModel::charge_limit_ma() const { return (reg16(kRegChargeCurrent) & 0x1ff) * 10u; }

// Call once per transfer, since each call uses up one of the counted failures. A failed transfer
// returns before update(), so it changes neither the registers nor the pointer.
bool ChargerModel::transfer_fails() {
    if (faults_.no_acknowledge) return true;
    if (faults_.failing_transfers > 0) {
        faults_.failing_transfers--;
        return true;
    }
    return false;
}

// The first byte sets the register pointer and the rest go to successive registers. A write of the
// address alone therefore prepares a following read, and an empty write is just acknowledged.
bool ChargerModel::i2c_write(const uint8_t* data, size_t size) {
    std::lock_guard<std::recursive_mutex> hold(power_board_lock());
    if (transfer_fails()) return false;
    // Elapsed time is integrated under the old settings before new ones take effect.
    update();
    if (size == 0) return true;
    pointer_ = data[0];
    for (size_t i = 1; i < size; i++) write_register(pointer_++, data[i]);
    // Makes status, flags and the interrupt reflect the new settings at once, without waiting for
    // time to pass.
    settle_status();
    return true;
}

// Continues from wherever the last transfer left the pointer. Updating first means the flags
// returned include changes up to this moment.
bool ChargerModel::i2c_read(uint8_t* data, size_t size) {
    std::lock_guard<std::recursive_mutex> hold(power_board_lock());
    if (transfer_fails()) return false;
    update();
    for (size_t i = 0; i < size; i++) data[i] = read_register(pointer_++);
    return true;
}

// Reading a flag or fault flag consumes it, so a second read returns 0 unless something changed in
// between. Addresses past the register file read as 0.
uint8_t ChargerModel::read_register(uint8_t address) {
    if (address >= registers_.size()) return 0;
    const uint8_t value = registers_[address];
    const bool clear_on_read = (address >= kRegFlag0 && address < kRegMask0);
    if (clear_on_read) registers_[address] = 0;
    return value;
}

void ChargerModel::write_register(uint8_t address, uint8_t value) {
    if (address >= registers_.size() || (address >= kRegStatus0 && address < kRegMask0) ||
        address >= kRegIbus) {
        return;  // read-only
    }
    // Stored before the side effects below, because their handlers read the setting back from the
    // register file.
    registers_[address] = value;
    if (address == kRegTermination && (value & kRegisterReset)) {
        // The reset bit clears itself, as the defaults overwrite this register too.
        reset_registers();
        watchdog_fed_at_ = machine_now();
    } else if (address == kRegChargerControl1) {
        // The reset bit is never kept: writing 0x0D reads back as 0x05. It also clears the expired
        // status, which settle_status() otherwise carries forward.
        if (value & kWatchdogReset) {
            registers_[address] &= static_cast<uint8_t>(~kWatchdogReset);
            registers_[kRegStatus0] &= static_cast<uint8_t>(~0x20);
        }
        watchdog_fed_at_ = machine_now();
    } else if (address == kRegChargerControl0) {
        terminated_ = false;  // toggling EN_CHG starts a new cycle
    } else if (address == kRegChargerControl2) {
        apply_power_switch();
    } else if (address == kRegAdcControl && (value & kAdcEnable)) {
        sample_adc();
    }
}

// SDRV_CTRL: ship mode and shutdown cut the battery from the system (ignored while an adapter
// powers it); a system reset cycles the power, restarting the microcontroller.
void ChargerModel::apply_power_switch() {
    // Bits 2..1 select the action: 0 none, 1 shutdown, 2 ship mode, 3 system reset. Bit 0 skips
    // the ten-second delay.
    const uint8_t mode = (registers_[kRegChargerControl2] >> 1) & 3;
    if (mode == 0) return;
    const bool without_delay = registers_[kRegChargerControl2] & 1;
    // The mode is captured by value, so a delayed action carries out what was asked for when the
    // register was written.
    auto act = [this, mode] {
        // A scheduled action does not come through i2c_write(), so it takes the lock itself. The
        // lock is recursive, which lets the immediate call below run while i2c_write() already
        // holds it.
        std::lock_guard<std::recursive_mutex> hold(power_board_lock());
        registers_[kRegChargerControl2] &= static_cast<uint8_t>(~0x06);
        // Issued ahead of the adapter check, so an adapter holds back only ship mode and shutdown.
        if (mode == 3) machine_stop(MachineStop::Reset);
        if (usb_.vbus_mv() >= kVbusPresentMv) return;
        std::fprintf(stderr, "orvex_sim: switched off by the charger (%s)\n", mode == 2 ? "ship mode" : "shutdown mode");
        machine_stop(MachineStop::PowerOff);
    };
    if (without_delay) {
        act();
    } else {
        machine_schedule_in(kShipDelayUs, act);
    }
}

// A gap of 2.5 s is integrated as steps of 1, 1 and 0.5 s, so charge state and battery voltage are
// re-evaluated along the way. With no time elapsed only the status is settled.
void ChargerModel::update() {
    const MachineTime now = machine_now();
    while (updated_at_ < now) {
        const MachineTime step_us = std::min<MachineTime>(now - updated_at_, kMaxStepSeconds * 1e6);
        // Advanced before step(), whose watchdog check takes updated_at_ as the end of the step.
        updated_at_ += step_us;
        step(static_cast<double>(step_us) / 1e6);
    }
    settle_status();
}

// Returns the current the charger would like, before the input limit is applied, and sets
// charge_state_: 1 trickle, 2 precharge, 3 constant current, 4 constant voltage, 7 done. It also
// starts and ends termination, so it is not a plain query.
double ChargerModel::charge_current_wanted(double open_circuit_mv) {
    const double vreg = (reg16(kRegChargeVoltage) & 0x7ff) * 10.0;
    const double recharge = ((registers_[kRegRecharge] & 0x0f) + 1) * 50.0;
    // With the defaults, a finished charge resumes once the open-circuit voltage falls below 4200
    // - 200 = 4000 mV.
    if (terminated_ && open_circuit_mv < vreg - recharge) terminated_ = false;
    if (terminated_) {
        charge_state_ = 7;
        return 0;
    }
    if (open_circuit_mv < kTrickleBelowMv) {
        charge_state_ = 1;
        return kTrickleMa;
    }
    if (open_circuit_mv < vreg * kLowVoltageFraction[registers_[kRegPrecharge] >> 6]) {
        charge_state_ = 2;
        return (registers_[kRegPrecharge] & 0x3f) * 40.0;
    }
    const double t = battery_.temperature_c();
    double fraction = 1.0;
    // The defaults keep full current from 45 C upwards but cut it to 0.2 at 10 C and below, so
    // 1000 mA becomes 200 mA. The trickle and precharge currents above are not scaled.
    if (t >= kWarmC[(registers_[kRegTemperature] >> 4) & 3]) fraction = kJeitaCurrentFraction[(registers_[kRegJeita] >> 3) & 3];
    if (t <= kCoolC[registers_[kRegTemperature] >> 6]) fraction = kJeitaCurrentFraction[(registers_[kRegJeita] >> 1) & 3];
    const double constant_current = charge_limit_ma() * fraction;
    // Millivolts over ohms gives milliamperes. At 4150 mV with a resistance of 0.1 Ohm, 50 / 0.1 =
    // 500 mA, less than the default 1000 mA, so the voltage limit governs.
    const double constant_voltage = (vreg - open_circuit_mv) / battery_.resistance_ohm();
    if (constant_voltage >= constant_current) {
        charge_state_ = 3;
        return constant_current;
    }
    charge_state_ = 4;
    const double termination = (registers_[kRegTermination] & 0x1f) * 40.0;
    if (constant_voltage <= termination && (registers_[kRegChargerControl0] & kEnableTermination)) {
        terminated_ = true;
        charge_state_ = 7;
        return 0;
    }
    // With termination disabled the battery can sit above the charge voltage; the floor keeps the
    // charger from asking for a negative current.
    return std::max(constant_voltage, 0.0);
}

bool ChargerModel::battery_too_hot_or_cold() const {
    if (registers_[kRegTemperature] & 1) return false;  // TS_IGNORE
    const double t = battery_.temperature_c();
    // Bit 1 of the temperature register moves the cold limit from -10 C to -20 C.
    return t >= kHotC[(registers_[kRegTemperature] >> 2) & 3] || t <= ((registers_[kRegTemperature] & 2) ? -20 : -10);
}

// Stricter than the presence of VBUS: an over-voltage input is present but not good, so the
// battery must carry the load.
bool ChargerModel::power_good() const { return usb_.vbus_mv() >= kVbusPresentMv && !faults_.input_overvoltage; }

// Splits the power for one interval: the load comes first and charging gets what is left. It then
// moves the charge, heats the die, and checks the watchdog and whether the system still has power.
// Battery current is positive when charging.
void ChargerModel::step(double seconds) {
    const double vbus = usb_.vbus_mv();
    const bool good = power_good();
    const bool may_charge = good && battery_.present() && (registers_[kRegChargerControl0] & kEnableCharge) &&
                            !battery_too_hot_or_cold();
    double charge_ma = 0;
    if (may_charge) {
        charge_ma = charge_current_wanted(battery_.open_circuit_mv());
    } else {
        charge_state_ = 0;
        // Losing the input ends the finished state, so a new charge cycle starts on return. A
        // pause for temperature or a cleared enable bit keeps it.
        if (!good) terminated_ = false;
    }
    // The floor of 1 mV keeps the division below from dividing by zero.
    const double battery_mv = std::max(battery_.terminal_mv(charge_ma), 1.0);
    if (good) {
        // What the input can give, referred to the battery side.
        const double input_limit = std::min<double>(input_limit_ma(), usb_.current_capability_ma());
        // For example, 5000 mV at 500 mA into a 4000 mV battery gives 5000 * 500 * 0.9 / 4000 =
        // 562.5 mA. A 300 mA load leaves 262.5 mA for charging; an 800 mA load draws 237.5 mA from
        // the battery.
        const double available_ma = vbus * input_limit * kEfficiency / battery_mv;
        const double wanted_ma = load_ma_ + charge_ma;
        if (available_ma >= wanted_ma || !battery_.present()) {
            battery_current_ma_ = battery_.present() ? charge_ma : 0;
            input_current_ma_ = std::min(wanted_ma, available_ma) * battery_mv / (vbus * kEfficiency);
        } else {
            battery_current_ma_ = available_ma - load_ma_;  // the battery supplements when negative
            input_current_ma_ = input_limit;
        }
    } else {
        battery_current_ma_ = battery_.present() ? -load_ma_ : 0;
        input_current_ma_ = 0;
    }
    if (battery_.present()) battery_.flow(battery_current_ma_, seconds);
    // 500 mA at 5000 mV is 2.5 W, of which 0.25 W is lost, putting the die at 25 + 5 = 30 C.
    const double loss_w = input_current_ma_ * vbus / 1e6 * (1 - kEfficiency);
    die_temperature_c_ = kAmbientC + loss_w * kDieHeatingCPerW;

    const double watchdog = kWatchdogSeconds[registers_[kRegChargerControl1] & 7];
    if (watchdog > 0 && static_cast<double>(updated_at_ - watchdog_fed_at_) / 1e6 >= watchdog) {
        // An expired watchdog returns the charge settings to their defaults.
        const uint8_t control1 = registers_[kRegChargerControl1];
        // Both control registers outlive the reset, so the watchdog keeps its period and the input
        // detection setting stays.
        const uint8_t control2 = registers_[kRegChargerControl2];
        reset_registers();
        registers_[kRegChargerControl1] = control1;
        registers_[kRegChargerControl2] = control2;
        registers_[kRegStatus0] |= 1 << 5;
        // Raised here because settle_status() leaves the watchdog bit out of the changes it
        // detects.
        registers_[kRegFlag0] |= 1 << 5;
        watchdog_fed_at_ = updated_at_;
        if (interrupt_pulse && !(registers_[kRegMask0] & (1 << 5))) interrupt_pulse();
    }

    // A good input alone keeps the system up; otherwise the battery must hold charge and stay
    // above the cutoff under the present current.
    const bool powered = good || (battery_.present() && !battery_.empty() &&
                                  battery_.terminal_mv(battery_current_ma_) > kBatteryCutoffMv);
    if (!powered) {
        // The device's own log cannot say it: say why the program ends as switched off.
        if (!battery_.present()) {
            std::fprintf(stderr, "orvex_sim: power lost: no USB power and no battery\n");
        } else {
            std::fprintf(stderr, "orvex_sim: power lost: the battery ran down (%.0f%%, %.0f mV at %.0f mA; the system needs %.0f mV)\n",
                         battery_.percent(), std::max(battery_.terminal_mv(battery_current_ma_), 0.0), -battery_current_ma_,
                         kBatteryCutoffMv);
        }
        machine_stop(MachineStop::PowerOff);
    }
}

void ChargerModel::sample_adc() {
    const double vbat = battery_.present() ? battery_.terminal_mv(battery_current_ma_) : 0;
    const bool discharge_sensing = registers_[kRegChargerControl5] & kEnableDischargeSensing;
    // Discharge reads as 0 unless sensing is enabled, and the default of kRegChargerControl5
    // leaves it off.
    const double ibat = battery_current_ma_ < 0 && !discharge_sensing ? 0 : battery_current_ma_;
    set_word(kRegIbus, signed_word(input_current_ma_));
    set_word(kRegIbat, signed_word(ibat));
    set_word(kRegVbus, static_cast<uint16_t>(usb_.vbus_mv()));
    set_word(kRegVac1, static_cast<uint16_t>(usb_.vbus_mv()));
    set_word(kRegVbat, static_cast<uint16_t>(std::lround(vbat)));
    // With good input the system rail is held at 3500 mV or more even when the battery is lower;
    // on battery it follows the battery.
    set_word(kRegVsys, static_cast<uint16_t>(std::lround(power_good() ? std::max(vbat, kSystemMinimumMv) : vbat)));
    // Converts percent to register steps: about 59.2 % at 25 C becomes 606.
    set_word(kRegTs, static_cast<uint16_t>(std::lround(thermistor_percent(battery_.temperature_c()) / 0.0976563)));
    // The die temperature is stored in half degrees, so 25 C reads as 50.
    set_word(kRegTdie, signed_word(die_temperature_c_ * 2));
}

// Status registers from the power path; every change raises its flag, and a flag that is not
// masked pulses the interrupt line.
void ChargerModel::settle_status() {
    std::array<uint8_t, 5> status{};
    const bool vbus_present = usb_.vbus_mv() >= kVbusPresentMv;
    const bool good = power_good();
    status[0] = static_cast<uint8_t>((vbus_present ? 0x03 : 0) | (good ? 0x08 : 0) | (registers_[kRegStatus0] & 0x20));
    // The margin of 1 mA lets a computed input current that falls just short of the limit still
    // count as limited.
    if (good && input_current_ma_ >= std::min<double>(input_limit_ma(), usb_.current_capability_ma()) - 1) status[0] |= 0x80;
    const bool detection = registers_[kRegChargerControl2] & kAutoInputDetection;
    const uint8_t vbus_stat = !vbus_present ? 0 : detection ? 3 : 5;
    // Presence is bit 0, the input kind bits 4..1 and the charge state bits 7..5. Present, kind 3
    // and state 3 give 0x01 | 0x06 | 0x60 = 0x67.
    status[1] = static_cast<uint8_t>((vbus_present ? 1 : 0) | vbus_stat << 1 | charge_state_ << 5);
    status[2] = battery_.present() ? 1 : 0;
    status[3] = 0;
    const double t = battery_.temperature_c();
    const uint8_t ts = registers_[kRegTemperature];
    // With the sensor ignored, all temperature bits stay clear. Otherwise hot hides warm and cold
    // hides cool.
    if (!(ts & 1)) {
        if (t >= kHotC[(ts >> 2) & 3]) status[4] |= 1;
        else if (t >= kWarmC[(ts >> 4) & 3]) status[4] |= 2;
        if (t <= ((ts & 2) ? -20 : -10)) status[4] |= 8;
        else if (t <= kCoolC[ts >> 6]) status[4] |= 4;
    }
    std::array<uint8_t, 2> fault{};
    if (faults_.input_overvoltage) fault[0] = 0x41;  // VAC1 and VBUS over-voltage

    std::array<uint8_t, 4> news{};
    // Changes are found by comparing with the stored status, so this must come before the
    // registers are overwritten below.
    news[0] = static_cast<uint8_t>((status[0] ^ registers_[kRegStatus0]) & 0xCF);
    const uint8_t changed1 = status[1] ^ registers_[kRegStatus0 + 1];
    // Bit 0 is raised only when VBUS appears; the other bits are raised by a change in either
    // direction.
    news[1] = static_cast<uint8_t>(((changed1 & 1) && (status[1] & 1) ? 0x01 : 0) | ((changed1 & 0x1E) ? 0x10 : 0) |
                                   ((changed1 & 0xE0) ? 0x80 : 0) |
                                   ((status[2] ^ registers_[kRegStatus0 + 2]) & 1 ? 0x02 : 0));
    news[3] = static_cast<uint8_t>((status[4] ^ registers_[kRegStatus0 + 4]) & 0x1F);
    // Only a fault that was not there before counts as news; its disappearance raises nothing.
    const std::array<uint8_t, 2> fault_news{static_cast<uint8_t>(fault[0] & ~registers_[kRegFault0]),
                                            static_cast<uint8_t>(fault[1] & ~registers_[kRegFault0 + 1])};
    for (size_t i = 0; i < status.size(); i++) {
        // WD_STAT is cleared by a watchdog reset only.
        registers_[kRegStatus0 + i] = i == 0 ? static_cast<uint8_t>(status[0] | (registers_[kRegStatus0] & 0x20)) : status[i];
    }
    registers_[kRegFault0] = fault[0];
    registers_[kRegFault0 + 1] = fault[1];
    bool pulse = false;
    for (size_t i = 0; i < news.size(); i++) {
        // Flags accumulate until read, but only fresh changes can pulse, so an unread flag does
        // not pulse again by itself.
        registers_[kRegFlag0 + i] |= news[i];
        if (news[i] & ~registers_[kRegMask0 + i]) pulse = true;
    }
    for (size_t i = 0; i < fault_news.size(); i++) {
        registers_[kRegFaultFlag0 + i] |= fault_news[i];
        if (fault_news[i] & ~registers_[kRegFaultMask0 + i]) pulse = true;
    }
    if (registers_[kRegAdcControl] & kAdcEnable) sample_adc();
    // Sent last, once for all changes together, so a handler that reads the chip finds status,
    // flags and ADC values already in place.
    if (pulse && interrupt_pulse) interrupt_pulse();
}
