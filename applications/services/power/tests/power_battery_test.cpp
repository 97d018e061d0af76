// The battery's percentage from voltage and current, and its Normal/Low/Critical state machine.
#include <gtest/gtest.h>

#include <cstdlib>

#include "dexi/core/pubsub.h"
#include "firmware_test.h"
#include "power/power_i.h"
#include "power_fixture.h"

namespace {

// Checks the battery calculations without running the power service. The percentage and thermistor
// tests call pure conversions with fixed inputs, while the state tests build a zeroed Power by
// hand, give it just the pubsub that transitions publish to, and drive power_process_battery_state
// directly. The starting state is written into the struct before the call, and the result is read
// back from it or from the events heard.
TEST(PowerBattery, PercentageFollowsTheTableOfTheCurrentAndChargeDirection) {
    // The half-way row follows from its neighbours: 1400 mA is the middle of 300 and 2500, and
    // 3635 mV the middle of 3707 and 3563, so both curves weigh one half.
    const struct {
        uint32_t voltage_mv;
        int32_t current_ma;
        bool charging;
        uint8_t percent;
    } cases[] = {
        {3707, -300, false, 50},   // the "low" load curve alone
        {3707, 300, false, 50},    // the sign of the current does not matter for the blend
        {3563, -2500, false, 50},  // the "high" load curve alone
        {3635, -1400, false, 50},  // half-way between the two curves
        {2600, -300, false, 0},
        {2500, -300, false, 0},
        {4200, -300, false, 100},
        {4300, -2500, false, 100},
        {3777, 300, true, 50},     // charging with a current: the charge curves
        {3777, 0, true, 55},       // no current: the load curves even while charging
        {3777, -300, true, 57},
        {3100, -5000, false, 20},  // beyond the high curve's current the blend goes on
    };
    for (const auto& c : cases) {
        EXPECT_EQ(power_get_battery_charge(c.voltage_mv, c.current_ma, c.charging), c.percent)
            << c.voltage_mv << " mV, " << c.current_ma << " mA, charging " << c.charging;
    }
}

TEST(PowerBattery, TemperatureOfTheThermistorNetwork) {
    // 10 kOhm at 25 C behind 5230 Ohm with 31600 Ohm in parallel: 59.22 % of the reference.
    EXPECT_NEAR(power_get_temperature_battery_celsius(59.22f), 25.0f, 0.1f);
    // The thermistor's resistance falls with heat, so a smaller share of the reference means a
    // hotter battery.
    EXPECT_GT(power_get_temperature_battery_celsius(40.0f), 40.0f);
    EXPECT_LT(power_get_temperature_battery_celsius(70.0f), 10.0f);
}

struct Transition {
    PowerBatteryState from;
    uint32_t voltage_mv;
    bool charging;
    PowerBatteryState to;
};

TEST(PowerBattery, StateThresholdsOnBothSides) {
    // The thresholds have hysteresis: Low starts below 3300 mV but ends only above 3500, and
    // Critical starts below 3100 but ends only above 3300. Charging gives Normal whatever the
    // voltage.
    const Transition cases[] = {
        {PowerBatteryStateNormal, 3300, false, PowerBatteryStateNormal},
        {PowerBatteryStateNormal, 3299, false, PowerBatteryStateLow},
        {PowerBatteryStateNormal, 3100, false, PowerBatteryStateLow},
        {PowerBatteryStateNormal, 3099, false, PowerBatteryStateCritical},
        {PowerBatteryStateLow, 3500, false, PowerBatteryStateLow},
        {PowerBatteryStateLow, 3501, false, PowerBatteryStateNormal},
        {PowerBatteryStateLow, 3100, false, PowerBatteryStateLow},
        {PowerBatteryStateLow, 3099, false, PowerBatteryStateCritical},
        {PowerBatteryStateCritical, 3300, false, PowerBatteryStateCritical},
        {PowerBatteryStateCritical, 3301, false, PowerBatteryStateLow},
        {PowerBatteryStateCritical, 3500, false, PowerBatteryStateLow},
        {PowerBatteryStateCritical, 3501, false, PowerBatteryStateNormal},
        {PowerBatteryStateCritical, 2000, true, PowerBatteryStateNormal},
        {PowerBatteryStateLow, 3200, true, PowerBatteryStateNormal},
    };
    firmware_test_run([&] {
        auto* power = static_cast<Power*>(calloc(1, sizeof(Power)));
        power->event_pubsub = dexi_pubsub_alloc();
        for (const Transition& c : cases) {
            // Forcing the state makes each row independent of the one before it.
            power->battery_state = c.from;
            power_process_battery_state(power, c.voltage_mv, c.charging);
            EXPECT_EQ(power->battery_state, c.to) << power_battery_state_name(c.from) << " at " << c.voltage_mv
                                                  << " mV, charging " << c.charging;
        }
        dexi_pubsub_free(power->event_pubsub);
        free(power);
    });
}

TEST(PowerBattery, ATransitionPublishesTheOldStopThenTheNewStart) {
    firmware_test_run([] {
        auto* power = static_cast<Power*>(calloc(1, sizeof(Power)));
        power->event_pubsub = dexi_pubsub_alloc();
        // Its own pubsub and subscription pointers stay null here, so its destructor does nothing;
        // the test has to unsubscribe by hand while the pubsub still exists.
        PowerHeard heard;
        DexiPubSubSubscription* subscription = dexi_pubsub_subscribe(power->event_pubsub, power_fixture_listen, &heard);
        power->battery_state = PowerBatteryStateLow;
        // 3000 mV is under the 3100 mV limit, so Low ends and Critical starts, in that order.
        power_process_battery_state(power, 3000, false);
        power_process_battery_state(power, 3000, false);  // unchanged: nothing
        EXPECT_EQ(heard.events,
                  (std::vector<PowerEventType>{PowerEventBatteryLowStop, PowerEventBatteryCriticalStart}));
        dexi_pubsub_unsubscribe(power->event_pubsub, subscription);
        dexi_pubsub_free(power->event_pubsub);
        free(power);
    });
}

}  // namespace
