// The cell's voltage curve: terminal voltage at a 300 mA discharge for 0, 5 ... 100 percent, plus
// the drop across the internal resistance, gives the open-circuit voltage.
#include "models/power/battery.h"

#include <algorithm>
#include <array>

namespace {

// Derives a cell's voltage from its state of charge by interpolating a table with an entry every 5
// percent. The other methods build on that: the terminal voltage adds the drop for the given
// current, and flow moves the percentage that the next lookup uses.
constexpr std::array<double, 21> kVoltageAt300mA = {
    2600, 2973, 3117, 3213, 3309, 3394, 3462, 3528, 3575, 3644, 3707,
    3757, 3799, 3835, 3872, 3929, 3989, 4036, 4061, 4086, 4200,
};
constexpr double kCurveCurrentMa = 300.0;

}  // namespace

Battery::Battery(const BatteryConfig& config)
    : percent_(std::clamp(config.percent, 0.0, 100.0)),
      capacity_mah_(config.capacity_mah),
      resistance_mohm_(config.resistance_mohm),
      temperature_c_(config.temperature_c),
      present_(config.present) {}

void Battery::set_percent(double percent) { percent_ = std::clamp(percent, 0.0, 100.0); }

double Battery::open_circuit_mv() const {
    const double position = percent_ / 5.0;
    // Capped at the last interval, so 100 percent reads entry 20 with fraction 1 and not past the
    // end.
    const size_t index = std::min<size_t>(static_cast<size_t>(position), kVoltageAt300mA.size() - 2);
    const double fraction = position - static_cast<double>(index);
    // At 52 percent, 3707 + 50 x 0.4 = 3727 mV; with 65 mOhm the next line adds 19.5 mV.
    const double at_load = kVoltageAt300mA[index] + (kVoltageAt300mA[index + 1] - kVoltageAt300mA[index]) * fraction;
    return at_load + kCurveCurrentMa * resistance_mohm_ / 1000.0;
}

double Battery::terminal_mv(double current_ma) const {
    return open_circuit_mv() + current_ma * resistance_mohm_ / 1000.0;
}

void Battery::flow(double current_ma, double seconds) {
    // 1000 mA for 36 s is 10 mAh, or 0.5 percent of 2000 mAh.
    const double mah = current_ma * seconds / 3600.0;
    set_percent(percent_ + mah / capacity_mah_ * 100.0);
}
