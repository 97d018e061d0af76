// The BH1730 driver: register writes at start, data reads and the lux formula.
#include "drivers/bh1730.h"

namespace {

// Sets up the light sensor over I2C, reads its two 16-bit channel counts and turns them into lux.
// Initialization has to come first, since it starts measuring and selects the gain and integration
// time the formula is scaled for. Each transfer runs under a BusHold, which releases the bus on
// every way out of its scope.
constexpr uint8_t kAddress = 0x52 >> 1;
constexpr uint32_t kTimeoutMs = 50;
// Joined by OR to every register number sent, so register 0x14 goes out as 0x94.
constexpr uint8_t kCommand = 0x80;
constexpr uint8_t kRegisterControl = 0x00;
constexpr uint8_t kRegisterTiming = 0x01;
constexpr uint8_t kRegisterGain = 0x07;
constexpr uint8_t kRegisterData0Low = 0x14;
constexpr uint8_t kRegisterData1Low = 0x16;
constexpr uint8_t kControlPowerAndMeasure = 0x03;
constexpr uint8_t kTiming = 0xDA;  // 2.8 us x 964 x (256 - 218), about 102.57 ms
constexpr uint8_t kGainX1 = 0x00;
// Scales the result from the actual integration time to 102.6 ms, a factor of about 1.0003. It has
// to change together with kTiming.
constexpr float kIntegrationNormal = 102.6f / 102.5696f;

// Owns the bus from construction to destruction. Copying is deleted because a second owner would
// release the same bus twice.
class BusHold {
public:
    explicit BusHold(Bh1730Handle handle) : bus_(dexi_hal_i2c_acquire(handle)) {}
    ~BusHold() { dexi_hal_i2c_release(bus_); }
    BusHold(const BusHold&) = delete;
    BusHold& operator=(const BusHold&) = delete;
    DexiHalI2cBus* bus() const { return bus_; }

private:
    DexiHalI2cBus* bus_;
};

// The low byte comes first, and the output is written only after a successful read.
bool read_word(Bh1730Handle handle, uint8_t reg, uint16_t* value) {
    BusHold hold(handle);
    uint8_t bytes[2];
    if (!dexi_hal_i2c_read_mem(hold.bus(), kAddress, kCommand | reg, bytes, sizeof bytes, kTimeoutMs)) return false;
    *value = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
    return true;
}

}  // namespace

bool bh1730_init(Bh1730Handle handle) {
    BusHold hold(handle);
    // The chain stops at the first write that fails, and the writes before it stay in effect.
    return dexi_hal_i2c_write_reg_8(hold.bus(), kAddress, kCommand | kRegisterControl, kControlPowerAndMeasure,
                                    kTimeoutMs) &&
           dexi_hal_i2c_write_reg_8(hold.bus(), kAddress, kCommand | kRegisterTiming, kTiming, kTimeoutMs) &&
           dexi_hal_i2c_write_reg_8(hold.bus(), kAddress, kCommand | kRegisterGain, kGainX1, kTimeoutMs);
}

float bh1730_lux_from_counts(uint16_t data0, uint16_t data1) {
    // Also keeps the ratio below from dividing by zero.
    if (data0 == 0) return 0.0f;
    const float d0 = data0;
    const float d1 = data1;
    const float ratio = d1 / d0;
    float lux;
    // The channel ratio picks the coefficients. Counts of 1000 and 400 give 0.4, so lux is 795 -
    // 343.6 = 451.4 before scaling. From 2.13 upward the result is 0.
    if (ratio < 0.26f) {
        lux = 1.290f * d0 - 2.733f * d1;
    } else if (ratio < 0.55f) {
        lux = 0.795f * d0 - 0.859f * d1;
    } else if (ratio < 1.09f) {
        lux = 0.510f * d0 - 0.345f * d1;
    } else if (ratio < 2.13f) {
        lux = 0.276f * d0 - 0.130f * d1;
    } else {
        lux = 0.0f;
    }
    return lux * kIntegrationNormal;
}

bool bh1730_read_lux(Bh1730Handle handle, float* value) {
    uint8_t bytes[4];
    {
        // One four-byte read fetches both channels, and the inner scope gives the bus back before
        // the arithmetic.
        BusHold hold(handle);
        if (!dexi_hal_i2c_read_mem(hold.bus(), kAddress, kCommand | kRegisterData0Low, bytes, sizeof bytes,
                                   kTimeoutMs)) {
            return false;
        }
    }
    const auto data0 = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
    const auto data1 = static_cast<uint16_t>(bytes[2] | (bytes[3] << 8));
    *value = bh1730_lux_from_counts(data0, data1);
    return true;
}

bool bh1730_read_raw_data0(Bh1730Handle handle, uint16_t* value) { return read_word(handle, kRegisterData0Low, value); }

bool bh1730_read_raw_data1(Bh1730Handle handle, uint16_t* value) { return read_word(handle, kRegisterData1Low, value); }
