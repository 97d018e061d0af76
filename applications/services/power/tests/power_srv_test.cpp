// The power service on the board's charger, battery and USB models in virtual time: readings and
// the voltage filter, a charger that stops answering, the charge event, switch-off, shipping mode,
// the USB connection event and reboots.
#include <gtest/gtest.h>

#include <string>

#include "dexi/core/kernel.h"
#include "dexi_hal/nvm.h"
#include "firmware_test.h"
#include "kernel/exit_status.h"
#include "power_fixture.h"

namespace {

// Runs the whole power service against modelled hardware, changing a model mid-run and checking
// what the service reports, publishes, logs or writes back to the charger. This helper builds the
// common starting scene, a battery under load with no USB attached. Model access goes through the
// board lock because the service uses the same models, and delays let virtual time reach the next
// reading. Scenarios that end in power-off or reset run as death tests, where the exit status is
// the result.
PowerBoardConfig battery_only(double percent, double load_ma = 300) {
    PowerBoardConfig config;
    config.battery.percent = percent;
    config.usb.plugged = false;
    config.load_ma = load_ma;
    return config;
}

TEST(PowerService, ReadsTheChargerAndFiltersTheBatteryVoltage) {
    firmware_test_run([] {
        Power* power = start_power(battery_only(50));
        // The first reading is taken as it is.
        const double first_raw = with_models([] { return power_board_battery().terminal_mv(-300); });
        PowerInfo info = info_of(power);
        EXPECT_NEAR(info.voltage_battery, first_raw, 1.0);
        EXPECT_EQ(info.current_battery, -300);
        EXPECT_EQ(info.charge, 50);
        EXPECT_FALSE(info.is_charging);
        EXPECT_TRUE(power_is_battery_ready(power));
        EXPECT_FALSE(power_is_usb_connected(power));

        // A load step: each one-second reading moves the filtered voltage by a tenth of the gap.
        dexi_delay_ms(1500);
        // The change falls between two one-second readings, so exactly one reading sees it before
        // the next check.
        with_models([] { power_board_charger().set_load_ma(2300); });
        const float before = info_of(power).voltage_battery;
        dexi_delay_ms(1000);
        const double raw = with_models([] { return power_board_battery().terminal_mv(-2300); });
        // With a 200 mV gap, one reading moves the result by 20 mV. The current below is not
        // filtered and shows the full step at once.
        EXPECT_NEAR(info_of(power).voltage_battery, before + (raw - before) * 0.1, 1.0);
        EXPECT_EQ(info_of(power).current_battery, -2300);
    });
}

TEST(PowerService, AChargerThatStopsAnsweringIsCountedAndReportedAbsentNeverFatal) {
    firmware_test_run([] {
        Power* power = start_power(battery_only(80));
        dexi_delay_ms(1500);
        // A single failed transfer must be logged without the charger being declared absent; that
        // takes the lasting failure further down.
        with_models([] { power_board_charger().faults().failing_transfers = 1; });
        dexi_delay_ms(1000);
        EXPECT_NE(firmware_test_log().find("Charger read failed"), std::string::npos);
        EXPECT_EQ(firmware_test_log().find("Charger is absent"), std::string::npos);

        with_models([] { power_board_charger().faults().no_acknowledge = true; });
        dexi_delay_ms(10000);
        EXPECT_NE(firmware_test_log().find("Charger is absent"), std::string::npos);
        EXPECT_EQ(info_of(power).charge, 80);  // the last readings stay

        // Without clearing, a "Charger is ready" line from startup could satisfy the check below.
        firmware_test_log_clear();
        with_models([] {
            power_board_charger().faults().no_acknowledge = false;
            power_board_battery().set_percent(60);
        });
        dexi_delay_ms(3000);
        EXPECT_NE(firmware_test_log().find("Charger is ready"), std::string::npos);
        // After the charger returns, its charge limit has to read 1500 mA.
        EXPECT_EQ(with_models([] { return power_board_charger().charge_limit_ma(); }), 1500u);
        // Three readings close only about 27 % of the gap (1 - 0.9^3), so the charge is below 80
        // but still far from 60.
        EXPECT_LT(info_of(power).charge, 80);  // readings go on: the filter is on its way down
    });
}

TEST(PowerService, KeepsRunningWithoutACharger) {
    firmware_test_run([] {
        power_board_attach(battery_only(50));
        // The fault has to be in place before the service's first reading, so the steps of
        // start_power are written out here with the fault set between attaching and starting.
        with_models([] { power_board_charger().faults().no_acknowledge = true; });
        DexiThread* thread = dexi_thread_alloc_service("PowerSrv", 2048, power_srv_app, nullptr);
        dexi_thread_start(thread);
        auto* power = static_cast<Power*>(dexi_record_open(RECORD_POWER));
        dexi_delay_ms(5000);
        EXPECT_NE(firmware_test_log().find("Charger is absent"), std::string::npos);
        // With no reading ever taken, the charge stays at its initial zero and the battery is not
        // ready.
        EXPECT_EQ(info_of(power).charge, 0);
        EXPECT_FALSE(power_is_battery_ready(power));
    });
}

TEST(PowerService, TheChargeEventFiresOnlyWhenTheShownPercentageChanges) {
    firmware_test_run([] {
        PowerHeard heard;
        Power* power = start_power(battery_only(60), &heard);
        dexi_delay_ms(2500);
        with_models([] { power_board_charger().set_load_ma(1500); });
        // Drops the startup events so that both counts begin at the same moment.
        heard.events.clear();
        // While the filter settles after the load step, count the changes of the shown percentage.
        size_t changes = 0;
        uint8_t shown = info_of(power).charge;
        for (int second = 0; second < 40; second++) {
            // Sampling at the pace of the readings lets the loop see each change that could have
            // published an event.
            dexi_delay_ms(1000);
            const uint8_t now = info_of(power).charge;
            changes += now != shown;
            shown = now;
        }
        EXPECT_EQ(heard.count(PowerEventChargeAmountUpdate), changes);
        // Forty readings pass, so an event for every reading would break this bound as well as the
        // equality above.
        EXPECT_LT(changes, 20u);
    });
}

TEST(PowerService, PlugAndUnplugPublishTheUsbConnectionAndRestoreTheInputLimit) {
    firmware_test_run([] {
        PowerHeard heard;
        Power* power = start_power(battery_only(50), &heard);
        dexi_delay_ms(1500);
        with_models([] { power_board_usb().plug(UsbSourceConfig{}); });
        // Too short to reach the next one-second reading, so the event has to come from the plug
        // itself.
        dexi_delay_ms(10);
        EXPECT_EQ(heard.count(PowerEventUsbConnectionStateUpdate), 1u);
        EXPECT_TRUE(power_is_usb_connected(power));
        // The default source offers no more than 500 mA to the charger.
        EXPECT_EQ(with_models([] { return power_board_charger().input_limit_ma(); }), 500u);
        // The charging state, unlike the connection, is learned from the periodic readings, which
        // need time to run.
        dexi_delay_ms(2000);
        EXPECT_TRUE(info_of(power).is_charging);
        EXPECT_GT(info_of(power).current_battery, 0);
        EXPECT_EQ(heard.count(PowerEventChargingStateUpdate), 1u);

        with_models([] { power_board_usb().unplug(); });
        dexi_delay_ms(10);
        // The list was not cleared after plugging in, so the total is two: one event for each
        // edge.
        EXPECT_EQ(heard.count(PowerEventUsbConnectionStateUpdate), 2u);
        EXPECT_FALSE(power_is_usb_connected(power));
    });
}

TEST(PowerService, ChargeEnableAndCurrentReachTheCharger) {
    firmware_test_run([] {
        PowerBoardConfig config = battery_only(40);
        config.usb.plugged = true;
        Power* power = start_power(config);
        power_set_charge_current(power, 800);
        // Just over one reading period, so the information also shows the new limit, not only the
        // charger.
        dexi_delay_ms(1100);
        EXPECT_EQ(with_models([] { return power_board_charger().charge_limit_ma(); }), 800u);
        EXPECT_EQ(info_of(power).charge_ilim_battery, 800u);
        power_charge_enable(power, false);
        // Two seconds cover at least one full reading after the switch, here and after enabling
        // again.
        dexi_delay_ms(2000);
        EXPECT_FALSE(info_of(power).is_charging);
        EXPECT_FALSE(info_of(power).charge_enabled);
        power_charge_enable(power, true);
        dexi_delay_ms(2000);
        EXPECT_TRUE(info_of(power).is_charging);
    });
}

TEST(PowerServiceDeathTest, PowerOffWaitsForUsbToBeUnplugged) {
    EXPECT_EXIT(firmware_test_run([] {
                    Power* power = start_power();
                    // The default scene has USB plugged in, so the request is refused, and the
                    // device must still be running three seconds later.
                    EXPECT_FALSE(power_off(power));
                    dexi_delay_ms(3000);
                    with_models([] { power_board_usb().unplug(); });
                    // Lets the service notice the unplugging; a request made before that would
                    // still find USB connected.
                    dexi_delay_ms(10);
                    EXPECT_TRUE(power_off(power));
                    // The switch-off happens during this wait, ending the process with the
                    // expected status.
                    dexi_delay_ms(1000);
                }),
                testing::ExitedWithCode(kExitStatusPowerOff), "");
}

TEST(PowerServiceDeathTest, ShippingModeAfterAFactoryResetWaitsForUsbRemoval) {
    EXPECT_EXIT(firmware_test_run([] {
                    // Set before the service starts, since the flag is there to steer its startup.
                    dexi_hal_nvm_set_flag(DexiHalNvmFlagRebootIntoShippingMode);
                    // Scheduled on the machine's clock, in microseconds, so the cable is pulled at
                    // 7.5 s without help from the test's thread. The expected log stamp of 8002 ms
                    // shows the service noticing about half a second later.
                    machine_schedule_at(7'500'000, [] {
                        std::lock_guard<std::recursive_mutex> hold(power_board_lock());
                        power_board_usb().unplug();
                    });
                    start_power();
                    // An upper bound only: the process exits long before the minute is over.
                    dexi_delay_ms(60000);
                }),
                testing::ExitedWithCode(kExitStatusPowerOff),
                "Awaiting for USB to be disconnected to enter shipping mode...(.|\n)*8002 .*Entering shipping mode");
}

TEST(PowerServiceDeathTest, RebootModesThatRestartTheMicrocontroller) {
    const PowerRebootMode modes[] = {PowerRebootNormal, PowerRebootNormalU5, PowerRebootHardware, PowerRebootDfuU5};
    for (PowerRebootMode mode : modes) {
        // Each mode gets its own child process, because a reset ends it. A call that returned
        // without resetting would fail the test, as the child would not exit with the reset
        // status.
        EXPECT_EXIT(firmware_test_run([mode] {
                        Power* power = start_power();
                        power_reboot(power, mode);
                    }),
                    testing::ExitedWithCode(kExitStatusReset), "")
            << "mode " << static_cast<int>(mode);
    }
}

}  // namespace
