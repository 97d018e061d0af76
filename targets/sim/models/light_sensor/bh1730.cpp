// The BH1730 model: a register file behind the I2C bus model; measurements follow the light level
// and the device clock.
#include "models/light_sensor/bh1730.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>

#include "kernel/machine.h"
#include "models/i2c/i2c_bus.h"
#include "models/log_port.h"

namespace {

// Answers I2C transfers from a small register file and turns a light level into sensor counts. A
// bus write moves the register pointer and stores settings. A bus read takes one set of counts,
// derived from the light, TIMING and GAIN, and hands it out byte by byte. A measurement counts as
// finished once machine time has passed one integration period since measuring was switched on.
// The free functions at the end act on one shared instance, whose lock each public method takes.
constexpr uint8_t kCommandBit = 0x80;
constexpr uint8_t kCommandTypeMask = 0x60;  // 00: register access, 11: special command
constexpr uint8_t kRegisterControl = 0x00;
constexpr uint8_t kRegisterTiming = 0x01;
constexpr uint8_t kRegisterGain = 0x07;
constexpr uint8_t kRegisterId = 0x12;
constexpr uint8_t kRegisterData0Low = 0x14;
constexpr uint8_t kControlPower = 0x01;
constexpr uint8_t kControlAdcEnable = 0x02;
constexpr uint8_t kControlAdcValid = 0x10;
constexpr uint8_t kPartId = 0x71;
constexpr double kCycleUs = 2.8 * 964;
// The light is daylight-like: infrared one fifth of the visible channel's count, where the
// sensor's formula gives 1.290 - 2.733 x 0.2 lux per DATA0 count at gain 1 and 102.6 ms.
constexpr double kInfraredShare = 0.2;
constexpr double kLuxPerCount = 1.290 - 2.733 * kInfraredShare;
constexpr double kReferenceIntegrationMs = 102.6;
constexpr double kGains[4] = {1, 2, 64, 128};

class Bh1730 : public I2cDevice {
public:
    bool i2c_write(const uint8_t* data, size_t size) override {
        std::lock_guard<std::mutex> guard(lock_);
        if (size == 0) return true;
        if ((data[0] & kCommandBit) == 0) {
            complain("a transfer without the command bit");
            return false;
        }
        if ((data[0] & kCommandTypeMask) == kCommandTypeMask) return true;  // special commands: no state kept
        pointer_ = data[0] & 0x1F;
        // The pointer is a plain byte that does not wrap at the last register: after 0x1F it
        // becomes 0x20, and write_register drops what follows.
        for (size_t i = 1; i < size; ++i) write_register(pointer_++, data[i]);
        return true;
    }

    bool i2c_read(uint8_t* data, size_t size) override {
        std::lock_guard<std::mutex> guard(lock_);
        // Taken once per transfer, so the low and high bytes of one read belong to the same
        // measurement even if the period ends meanwhile.
        const Bh1730Counts counts = measured();
        for (size_t i = 0; i < size; ++i) data[i] = read_register(pointer_++, counts);
        return true;
    }

    void reset() {
        std::lock_guard<std::mutex> guard(lock_);
        registers_.fill(0);
        // 0xDA is 218, so 256 - 218 = 38 cycles of 2699.2 us give about 102.6 ms, the reference
        // integration time.
        registers_[kRegisterTiming] = 0xDA;
        pointer_ = 0;
        // Measuring must be switched on again after a reset. The light level is left alone because
        // it belongs to the surroundings.
        measuring_since_ = kMachineTimeNever;
    }

    void set_lux(double lux) {
        std::lock_guard<std::mutex> guard(lock_);
        lux_ = std::max(0.0, lux);
    }

    double lux() {
        std::lock_guard<std::mutex> guard(lock_);
        return lux_;
    }

    Bh1730Counts counts_now() {
        std::lock_guard<std::mutex> guard(lock_);
        return counts_for(lux_);
    }

private:
    MachineTime integration_us() const { return static_cast<MachineTime>(kCycleUs * (256 - registers_[kRegisterTiming])); }

    // With 100 lux, gain 1 and TIMING 0xDA, 100 / 0.7434 gives 134 for data0, and a fifth of that
    // rounds to 27 for data1. The limit of 65535 must come before the cast, since converting a
    // larger double to uint16_t is undefined.
    Bh1730Counts counts_for(double lux) const {
        const double integration_ms = integration_us() / 1000.0;
        const double gain = kGains[registers_[kRegisterGain] & 0x03];
        const double data0 = std::min(65535.0, std::round(lux / kLuxPerCount * gain * integration_ms / kReferenceIntegrationMs));
        const double data1 = std::round(data0 * kInfraredShare);
        return {static_cast<uint16_t>(data0), static_cast<uint16_t>(data1)};
    }

    bool valid() const {
        return measuring_since_ != kMachineTimeNever && machine_now() >= measuring_since_ + integration_us();
    }

    Bh1730Counts measured() const { return valid() ? counts_for(lux_) : Bh1730Counts{0, 0}; }

    void write_register(uint8_t address, uint8_t value) {
        if (address >= registers_.size()) return;
        if (address == kRegisterControl) {
            // Both bits are needed to measure. The start time is set only when measuring was off,
            // so writing the same CONTROL value again does not restart the period, while clearing
            // either bit does discard it.
            const bool measuring = (value & (kControlPower | kControlAdcEnable)) == (kControlPower | kControlAdcEnable);
            if (!measuring) measuring_since_ = kMachineTimeNever;
            else if (measuring_since_ == kMachineTimeNever) measuring_since_ = machine_now();
            // The valid bit is worked out on each read. A stored one would be ORed into the answer
            // and claim a result too early.
            value &= static_cast<uint8_t>(~kControlAdcValid);
        }
        registers_[address] = value;
    }

    uint8_t read_register(uint8_t address, const Bh1730Counts& counts) const {
        switch (address) {
        case kRegisterControl: return registers_[kRegisterControl] | (valid() ? kControlAdcValid : 0);
        case kRegisterId: return kPartId;
        case kRegisterData0Low: return counts.data0 & 0xFF;
        case kRegisterData0Low + 1: return counts.data0 >> 8;
        case kRegisterData0Low + 2: return counts.data1 & 0xFF;
        case kRegisterData0Low + 3: return counts.data1 >> 8;
        default: return address < registers_.size() ? registers_[address] : 0;
        }
    }

    void complain(const char* what) {
        const std::string line = std::string("!! BH1730 model: refused ") + what + "\r\n";
        log_port_write(line.data(), line.size());
    }

    std::mutex lock_;
    std::array<uint8_t, 0x20> registers_{};
    uint8_t pointer_ = 0;
    MachineTime measuring_since_ = kMachineTimeNever;
    double lux_ = 100.0;
};

Bh1730& sensor() {
    static Bh1730 instance;
    return instance;
}

}  // namespace

void bh1730_model_attach() {
    sensor().reset();
    i2c_bus_attach(kBh1730Address, &sensor());
}

void bh1730_model_detach() { i2c_bus_attach(kBh1730Address, nullptr); }

void bh1730_model_set_lux(double lux) { sensor().set_lux(lux); }

double bh1730_model_lux() { return sensor().lux(); }

Bh1730Counts bh1730_model_counts() { return sensor().counts_now(); }
