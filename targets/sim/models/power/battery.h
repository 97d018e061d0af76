// The board's single lithium cell as the charger sees it: a state of charge, a capacity, an
// internal resistance and an open-circuit voltage curve. The curve is the one the device's own
// percentage tables were measured from, so the firmware's estimate and the model agree.
//
// Not thread-safe: the power board model guards it with its lock.
#pragma once

#include <cstdint>

struct BatteryConfig {
    double percent = 100.0;        // state of charge at power-up
    double capacity_mah = 2000.0;
    double resistance_mohm = 65.0;
    double temperature_c = 25.0;
    bool present = true;
};

class Battery {
public:
    explicit Battery(const BatteryConfig& config);

    bool present() const { return present_; }
    void set_present(bool present) { present_ = present; }
    double percent() const { return percent_; }
    void set_percent(double percent);
    double temperature_c() const { return temperature_c_; }
    void set_temperature_c(double celsius) { temperature_c_ = celsius; }
    double resistance_ohm() const { return resistance_mohm_ / 1000.0; }

    // Open-circuit voltage in mV at the present state of charge.
    double open_circuit_mv() const;
    // Terminal voltage in mV while `current_ma` flows (positive charges the cell).
    double terminal_mv(double current_ma) const;
    // Moves the state of charge by `current_ma` flowing for `seconds`.
    void flow(double current_ma, double seconds);
    bool empty() const { return percent_ <= 0.0; }

private:
    double percent_;
    double capacity_mah_;
    double resistance_mohm_;
    double temperature_c_;
    bool present_;
};
