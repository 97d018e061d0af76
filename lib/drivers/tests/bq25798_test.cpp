// The charger driver against the board's charger model on the I2C bus: identification, register
// layout, flags and their interrupt, the watchdog, measurements, temperature and input faults, and
// the power switch.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "drivers/bq25798.h"
#include "dexi/core/kernel.h"
#include "firmware_test.h"
#include "kernel/exit_status.h"
#include "models/power/power_board.h"

namespace {

// Runs the charger driver inside the firmware environment against simulated power hardware. on_bus
// attaches the models, takes the bus and passes it to the test body, because the driver expects
// its caller to hold it. Bodies change or inspect the models through with_models, which takes the
// board lock, and let simulated charging progress with delays. Cases that end in a power-off or
// restart run as death tests and are judged by exit status.
constexpr uint8_t kAddress = 0x6B;

// Holds the lock only while `act` runs and returns its result, so that expectations are evaluated
// outside the lock.
template <typename Act>
auto with_models(Act act) {
    std::lock_guard<std::recursive_mutex> hold(power_board_lock());
    return act();
}

// Runs `body` with the bus held and the models attached as `config` says.
template <typename Body>
void on_bus(const PowerBoardConfig& config, Body body) {
    firmware_test_run([&] {
        power_board_attach(config);
        DexiHalI2cBus* bus = dexi_hal_i2c_acquire(DexiHalI2cBusInternal);
        // A failed ASSERT in a body returns from that body only, so the bus is still released.
        body(bus);
        dexi_hal_i2c_release(bus);
    });
}

// Starts on battery alone, so a test can plug in USB later and watch the change, or leave it out
// to see the device switch off.
PowerBoardConfig without_usb(double percent = 50) {
    PowerBoardConfig config;
    config.battery.percent = percent;
    config.usb.plugged = false;
    return config;
}

TEST(Bq25798, IdentifiesThePartAndRefusesAnotherOrASilentChip) {
    on_bus({}, [](DexiHalI2cBus* bus) {
        EXPECT_TRUE(bq25798_init(bus));
        // The chip still answers here but with another part number, so the read succeeds and the
        // comparison is what fails.
        with_models([] { power_board_charger().faults().part_number = 1; });
        bq25798_reset(bus);
        EXPECT_FALSE(bq25798_init(bus));
        // Now the transfer itself fails, which must reach the caller of every getter as false and
        // not as stale data.
        with_models([] { power_board_charger().faults().no_acknowledge = true; });
        EXPECT_FALSE(bq25798_init(bus));
        Bq25798ChargerStatus status{};
        EXPECT_FALSE(bq25798_get_charger_status(bus, &status));
    });
    // The three calls leave three different log lines. The last one shows zeros because the driver
    // starts from 0 when nothing could be read.
    EXPECT_NE(firmware_test_log().find("ret: 1 pn: 3 rev: 1"), std::string::npos);
    EXPECT_NE(firmware_test_log().find("ret: 1 pn: 1 rev: 1"), std::string::npos);
    EXPECT_NE(firmware_test_log().find("ret: 0 pn: 0 rev: 0"), std::string::npos);
}

TEST(Bq25798, WordsAreMostSignificantByteFirstAndAddressesAutoIncrement) {
    on_bus({}, [](DexiHalI2cBus* bus) {
        ASSERT_TRUE(bq25798_set_input_current_limit(bus, 3250));
        ASSERT_TRUE(bq25798_set_charge_current_limit(bus, 1500));
        ASSERT_TRUE(bq25798_set_charge_voltage_limit(bus, 4100));
        // Covers registers 0x01 to 0x07, so the index is the address minus one. bytes[4] lies
        // between the limits and is not checked.
        uint8_t bytes[7];
        ASSERT_TRUE(dexi_hal_i2c_read_mem(bus, kAddress, 0x01, bytes, sizeof(bytes), 50));
        EXPECT_EQ(bytes[0] << 8 | bytes[1], 410);  // charge voltage, 10 mV
        EXPECT_EQ(bytes[2] << 8 | bytes[3], 150);  // charge current, 10 mA
        EXPECT_EQ(bytes[5] << 8 | bytes[6], 325);  // input current, 10 mA
        EXPECT_EQ(with_models([] { return power_board_charger().input_limit_ma(); }), 3250u);
        ASSERT_TRUE(bq25798_set_cfg(bus));
        uint8_t masks[4];
        ASSERT_TRUE(dexi_hal_i2c_read_mem(bus, kAddress, 0x28, masks, sizeof(masks), 50));
        EXPECT_EQ(masks[0], 0xFE);
        EXPECT_EQ(masks[3], 0xFF);
        // The configuration replaces the 3250 mA set above with its own starting limit.
        EXPECT_EQ(with_models([] { return power_board_charger().input_limit_ma(); }), 500u);
        ASSERT_TRUE(bq25798_reset(bus));
        // After a reset the model is back at its 3000 mA default and the masks are 0, so nothing
        // of the configuration survives.
        EXPECT_EQ(with_models([] { return power_board_charger().input_limit_ma(); }), 3000u);
        EXPECT_EQ(with_models([] { return power_board_charger().reg(0x28); }), 0);
    });
}

TEST(Bq25798, TheConfigurationWritesTheControlRegistersKeepingTheBitsItDoesNotOwn) {
    // Each register starts with every bit the configuration leaves alone set, and the ones it
    // owns the other way round.
    const struct {
        uint8_t reg;
        uint8_t before;
        uint8_t after;
    } cases[] = {
        {0x11, 0xF9, 0x00},  // whole: ship driver, HVDCP and input detection off (SDRV_CTRL stays 0)
        {0x12, 0xEF, 0xFF},  // PFM_FWD_DIS set
        {0x14, 0x5F, 0xFD},  // EN_EXTILIM cleared, EN_IBAT and SFET_PRESENT set
        {0x17, 0x8D, 0x72},  // whole: the JEITA settings
        {0x18, 0xCB, 0x34},  // whole: the temperature thresholds
    };
    on_bus(without_usb(), [&](DexiHalI2cBus* bus) {
        for (const auto& c : cases) ASSERT_TRUE(dexi_hal_i2c_write_reg_8(bus, kAddress, c.reg, c.before, 50));
        ASSERT_TRUE(bq25798_set_cfg(bus));
        for (const auto& c : cases) {
            EXPECT_EQ(with_models([&] { return power_board_charger().reg(c.reg); }), c.after)
                << "register 0x" << std::hex << int(c.reg);
        }
    });
}

TEST(Bq25798, FlagsClearOnReadAndOnlyUnmaskedOnesPulseTheInterrupt) {
    on_bus(without_usb(), [](DexiHalI2cBus* bus) {
        std::atomic<int> pulses{0};
        power_board_connect_charger_interrupt([&pulses] { pulses++; });
        ASSERT_TRUE(bq25798_set_cfg(bus));
        uint32_t flags = 0;
        // Discards flags raised before the test proper. The pulse count is then zeroed so that
        // only the plug-in below is counted.
        ASSERT_TRUE(bq25798_get_charger_irq_flags(bus, &flags));
        pulses = 0;

        with_models([] { power_board_usb().plug(UsbSourceConfig{}); });
        EXPECT_EQ(pulses.load(), 1);  // VBUS present; power good and the charge state are masked
        ASSERT_TRUE(bq25798_get_charger_irq_flags(bus, &flags));
        EXPECT_TRUE(flags & Bq25798ChargerFlagVbusPresent);
        EXPECT_TRUE(flags & Bq25798ChargerFlagPowerGood);
        // The second read finds the same two flags gone, which shows that the first one cleared
        // them.
        ASSERT_TRUE(bq25798_get_charger_irq_flags(bus, &flags));
        EXPECT_EQ(flags & (Bq25798ChargerFlagVbusPresent | Bq25798ChargerFlagPowerGood), 0u);

        // Charging starts: its flag is masked, so the line stays quiet.
        dexi_delay_ms(2000);
        Bq25798ChargerStatus status{};
        ASSERT_TRUE(bq25798_get_charger_status(bus, &status));
        EXPECT_EQ(status.chg_stat, Bq25798ChargerStatusChargeStatFast);
        EXPECT_EQ(pulses.load(), 1);
        // The callback refers to the local counter, so it is disconnected before the counter goes
        // out of scope.
        power_board_connect_charger_interrupt(nullptr);
    });
}

TEST(Bq25798, TheWatchdogRestoresTheChargeSettingsUnlessTurnedOff) {
    on_bus(without_usb(), [](DexiHalI2cBus* bus) {
        ASSERT_TRUE(bq25798_set_charge_current_limit(bus, 500));
        // Nothing resets the watchdog during these 41 s, so it expires and the 500 mA limit falls
        // back to the default of 1000.
        dexi_delay_ms(41000);
        Bq25798ChargerStatus status{};
        ASSERT_TRUE(bq25798_get_charger_status(bus, &status));
        EXPECT_TRUE(status.wd);
        EXPECT_EQ(with_models([] { return power_board_charger().charge_limit_ma(); }), 1000u);

        ASSERT_TRUE(bq25798_set_cfg(bus));  // resets the watchdog and turns it off
        ASSERT_TRUE(bq25798_get_charger_status(bus, &status));
        EXPECT_FALSE(status.wd);
        ASSERT_TRUE(bq25798_set_charge_current_limit(bus, 500));
        // Nearly five times the wait that was enough to expire the watchdog above, and the limit
        // has to stay.
        dexi_delay_ms(200000);
        EXPECT_EQ(with_models([] { return power_board_charger().charge_limit_ma(); }), 500u);
    });
}

TEST(Bq25798, MeasurementsCarryTheSignOfTheBatteryCurrent) {
    on_bus(without_usb(80), [](DexiHalI2cBus* bus) {
        // Only the converter is switched on here, not the battery current sensing that the
        // configuration adds, which is why the first reading is 0.
        ASSERT_TRUE(bq25798_adc_enable(bus, true));
        Bq25798AdcValues adc{};
        ASSERT_TRUE(bq25798_get_adc_values(bus, &adc));
        EXPECT_EQ(adc.bat_i, 0);  // discharge sensing is off after reset
        ASSERT_TRUE(bq25798_set_cfg(bus));
        ASSERT_TRUE(bq25798_get_adc_values(bus, &adc));
        // The battery alone feeds the load, so the current is negative. After plugging in it has
        // to turn positive.
        EXPECT_EQ(adc.bat_i, -300);
        EXPECT_EQ(adc.usb_v, 0);
        EXPECT_NEAR(adc.temp_bat_pct, 59.2f, 0.2f);
        EXPECT_NEAR(adc.temp_charger, 25.0f, 0.6f);

        with_models([] { power_board_usb().plug(UsbSourceConfig{}); });
        dexi_delay_ms(1000);
        ASSERT_TRUE(bq25798_get_adc_values(bus, &adc));
        EXPECT_GT(adc.bat_i, 0);
        EXPECT_EQ(adc.usb_v, 5000);
        EXPECT_GT(adc.usb_i, 300);
        EXPECT_LE(adc.usb_i, 500);  // the input limit the configuration set
    });
}

// Each row gives a condition and the charge state and first fault byte it must lead to. 0x41 is
// bits 0 and 6, the over-voltage flags of the first adapter input and of VBUS.
TEST(Bq25798, TemperatureAndInputFaultsStopCharging) {
    const struct {
        const char* name;
        double celsius;
        bool overvoltage;
        uint8_t chg_stat;
        uint8_t fault0;
    } cases[] = {
        {"room", 25, false, Bq25798ChargerStatusChargeStatFast, 0x00},
        {"hot", 65, false, Bq25798ChargerStatusChargeStatNot, 0x00},
        {"cold", -15, false, Bq25798ChargerStatusChargeStatNot, 0x00},
        {"over-voltage", 25, true, Bq25798ChargerStatusChargeStatNot, 0x41},
    };
    PowerBoardConfig config;
    config.battery.percent = 50;
    on_bus(config, [&](DexiHalI2cBus* bus) {
        ASSERT_TRUE(bq25798_set_cfg(bus));
        for (const auto& c : cases) {
            // The rows share one running model, so both conditions are set every time and nothing
            // carries over from the row before.
            with_models([&] {
                power_board_battery().set_temperature_c(c.celsius);
                power_board_charger().faults().input_overvoltage = c.overvoltage;
            });
            // Gives the model time to act on the new conditions before the registers are read.
            dexi_delay_ms(1000);
            Bq25798ChargerStatus status{};
            Bq25798ChargerFault fault{};
            ASSERT_TRUE(bq25798_get_charger_status(bus, &status));
            ASSERT_TRUE(bq25798_get_charger_fault(bus, &fault));
            EXPECT_EQ(status.chg_stat, c.chg_stat) << c.name;
            // The limits of 60 C and -10 C are the ones bq25798_set_cfg programs, and 65 and -15
            // lie just beyond them.
            EXPECT_EQ(status.ts_hot_stat, c.celsius > 60) << c.name;
            EXPECT_EQ(status.ts_cold_stat, c.celsius < -10) << c.name;
            EXPECT_EQ(status.power_good, !c.overvoltage) << c.name;
            uint8_t raw[2];
            // Copied to plain bytes so that the whole first register is compared and an unexpected
            // extra fault bit fails too.
            std::memcpy(raw, &fault, 2);
            EXPECT_EQ(raw[0], c.fault0) << c.name;
        }
    });
}

TEST(Bq25798, ShipModeIsIgnoredWhileUsbPowersTheSystem) {
    on_bus({}, [](DexiHalI2cBus* bus) {
        // The write itself succeeds, since the chip acknowledged it. That the request was ignored
        // shows only in the mode bits, which read 0 afterwards instead of 2.
        ASSERT_TRUE(bq25798_power_switch(bus, Bq25798PowerOff));
        dexi_delay_ms(100);
        EXPECT_EQ(with_models([] { return (power_board_charger().reg(0x11) >> 1) & 3; }), 0);
    });
}

TEST(Bq25798DeathTest, ShipModeWithoutUsbSwitchesTheDeviceOff) {
    // The driver's result is not checked because the process is expected to end as a consequence
    // of the call.
    EXPECT_EXIT(on_bus(without_usb(), [](DexiHalI2cBus* bus) { bq25798_power_switch(bus, Bq25798PowerOff); }),
                testing::ExitedWithCode(kExitStatusPowerOff), "");
}

TEST(Bq25798DeathTest, ASystemPowerResetRestartsTheDevice) {
    // With USB attached the reset mode still takes effect, unlike ship mode, and ends with the
    // restart status instead of the power-off one.
    EXPECT_EXIT(on_bus({}, [](DexiHalI2cBus* bus) { bq25798_power_switch(bus, Bq25798PowerReset); }),
                testing::ExitedWithCode(kExitStatusReset), "");
}

TEST(Bq25798DeathTest, AnEmptyBatteryWithoutUsbSwitchesTheDeviceOff) {
    // Half a percent of charge under a 2000 mA load runs out well within the hour the body waits.
    // If the device stayed on, the delay would return and the test would fail.
    PowerBoardConfig config = without_usb(0.5);
    config.load_ma = 2000;
    EXPECT_EXIT(on_bus(config, [](DexiHalI2cBus*) { dexi_delay_ms(3600000); }),
                testing::ExitedWithCode(kExitStatusPowerOff), "");
}

}  // namespace
