// The battery's charge percentage from its voltage, its Normal/Low/Critical state, and the
// thermistor's temperature. Runs in the power thread.
#include <array>
#include <cmath>
#include <cstdlib>

#include "dexi/core/log.h"
#include "power/power_i.h"

namespace {

// Converts a filtered voltage and a current into a charge percentage by interpolating twice, first
// along the voltage within a table and then between a low-current and a high-current table.
// Separately, a three-state machine with hysteresis turns the voltage into a battery state and
// publishes an event pair on each change. The percentage and the state do not depend on each
// other. The state kept in the Power instance is the only memory between readings; the percentage
// and temperature functions depend on their arguments alone.
constexpr const char* kTag = "Power";
using PercentTable = std::array<uint16_t, 21>;  // mV at 0, 5 ... 100 percent

// Measured at a battery current of 300 mA ("low") and 2500 mA ("high").
constexpr PercentTable vbat_load_low = {2600, 2973, 3117, 3213, 3309, 3394, 3462, 3528, 3575, 3644, 3707,
                                        3757, 3799, 3835, 3872, 3929, 3989, 4036, 4061, 4086, 4200};
constexpr PercentTable vbat_load_high = {2600, 2852, 3003, 3104, 3199, 3282, 3347, 3405, 3459, 3511, 3563,
                                         3614, 3662, 3706, 3749, 3798, 3853, 3899, 3933, 3969, 4200};
constexpr PercentTable vbat_charge_low = {3000, 3335, 3418, 3475, 3513, 3560, 3609, 3657, 3697, 3736, 3777,
                                          3820, 3868, 3911, 3947, 3990, 4043, 4086, 4110, 4146, 4240};
// The last three entries are equal, so 4299 mV gives just under 90 percent and 4300 mV gives 100.
// The equal pairs are never used as a divisor, because a voltage below 4300 already matches an
// earlier step.
constexpr PercentTable vbat_charge_high = {3000, 3465, 3533, 3578, 3621, 3666, 3714, 3759, 3799, 3845, 3892,
                                           3937, 3980, 4020, 4063, 4116, 4175, 4200, 4300, 4300, 4300};
constexpr float kLowCurrentMa = 300.0f;
// The distance between the two measured currents, 2500 - 300 mA; it must change together with the
// tables.
constexpr float kCurrentSpanMa = 2200.0f;

constexpr uint32_t kCriticalBelowMv = 3100;
constexpr uint32_t kLowBelowMv = 3300;
constexpr uint32_t kNormalAboveMv = 3500;

// Finds the first entry above the voltage and interpolates in that 5 percent step. For 3600 mV in
// vbat_load_low the step is 3575 to 3644, so the result is 40 + 5 * 25 / 69, about 41.8. The
// entries must not decrease, or the unsigned subtraction could wrap.
float percent_from_table(const PercentTable& table, uint32_t voltage_mv) {
    if (voltage_mv <= table[0]) return 0.0f;
    for (size_t i = 0; i + 1 < table.size(); i++) {
        if (voltage_mv < table[i + 1]) {
            return 5.0f * static_cast<float>(i) + 5.0f * static_cast<float>(voltage_mv - table[i]) /
                                                      static_cast<float>(table[i + 1] - table[i]);
        }
    }
    return 100.0f;
}

// Falling and rising thresholds differ so that a voltage hovering near one limit does not toggle
// the state. From Normal, 3200 mV gives Low, which holds until the voltage exceeds 3500; from
// Critical, 3200 mV changes nothing and 3301 gives Low. Charging forces Normal at any voltage.
PowerBatteryState next_state(PowerBatteryState state, uint32_t voltage_mv, bool charging) {
    if (charging) return PowerBatteryStateNormal;
    switch (state) {
    case PowerBatteryStateNormal:
        if (voltage_mv < kCriticalBelowMv) return PowerBatteryStateCritical;
        if (voltage_mv < kLowBelowMv) return PowerBatteryStateLow;
        return state;
    case PowerBatteryStateLow:
        if (voltage_mv > kNormalAboveMv) return PowerBatteryStateNormal;
        if (voltage_mv < kCriticalBelowMv) return PowerBatteryStateCritical;
        return state;
    case PowerBatteryStateCritical:
        if (voltage_mv > kNormalAboveMv) return PowerBatteryStateNormal;
        if (voltage_mv > kLowBelowMv) return PowerBatteryStateLow;
        return state;
    }
    return state;
}

// Both event arrays are indexed by the PowerBatteryState value, so their order must follow that
// enum.
constexpr PowerEventType kStartEvents[] = {PowerEventBatteryNormalStart, PowerEventBatteryLowStart,
                                           PowerEventBatteryCriticalStart};
constexpr PowerEventType kStopEvents[] = {PowerEventBatteryNormalStop, PowerEventBatteryLowStop,
                                          PowerEventBatteryCriticalStop};

}  // namespace

uint8_t power_get_battery_charge(uint32_t voltage_mv, int32_t current_ma, bool is_charging) {
    // The charge tables need a current that really flows into the battery; with the charger active
    // but the battery still supplying current, the load tables apply.
    const bool charge_tables = is_charging && current_ma > 0;
    const float low = percent_from_table(charge_tables ? vbat_charge_low : vbat_load_low, voltage_mv);
    const float high = percent_from_table(charge_tables ? vbat_charge_high : vbat_load_high, voltage_mv);
    const float current = static_cast<float>(std::abs(current_ma));
    // Weights the two results by current. At 3600 mV and a 1400 mA load the weight is 1100 / 2200
    // = 0.5, so 41.8 and 53.6 give 47.7, returned as 47. Below 300 or above 2500 mA this
    // extrapolates, hence the clamps before the narrowing cast.
    float percent = low + (high - low) * (current - kLowCurrentMa) / kCurrentSpanMa;
    if (percent > 100.0f) percent = 100.0f;
    if (percent < 0.0f) percent = 0.0f;
    return static_cast<uint8_t>(percent);
}

const char* power_battery_state_name(PowerBatteryState state) {
    switch (state) {
    case PowerBatteryStateNormal: return "Normal";
    case PowerBatteryStateLow: return "Low";
    case PowerBatteryStateCritical: return "Critical";
    }
    return "Unknown";
}

void power_process_battery_state(Power* power, uint32_t voltage_mv, bool charging) {
    const PowerBatteryState next = next_state(power->battery_state, voltage_mv, charging);
    if (next == power->battery_state) return;
    dexi_log_print_format(DexiLogLevelDebug, kTag, "Battery state transition: %s -> %s",
                          power_battery_state_name(power->battery_state), power_battery_state_name(next));
    // Stop goes out while the old state is still stored, and Start after the new one is. A direct
    // drop from Normal to Critical publishes NormalStop and CriticalStart, with no Low events.
    power_publish(power, kStopEvents[power->battery_state]);
    power->battery_state = next;
    power_publish(power, kStartEvents[next]);
}

float power_get_temperature_battery_celsius(float percent) {
    const double x = 1.0 - percent / 100.0;
    // Treats the percent as a divider ratio: the fraction gives the conductance of the lower leg,
    // and subtracting the constant removes a fixed resistor in parallel, leaving the thermistor's
    // own resistance.
    const double resistance = 1.0 / (x / ((1.0 - x) * 5230.0) - 3.164557e-5);
    // The beta equation yields kelvin. At 10000 ohms, about 59.2 percent, the logarithm is zero
    // and the result is 25 degrees Celsius.
    return static_cast<float>(1.0 / (std::log(resistance / 10000.0) * 2.95858e-4 + 0.0033540165) - 273.15);
}
