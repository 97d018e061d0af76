// The device's power as a person meets it in the simulator: a nearly empty battery without USB
// runs down until the device switches itself off, and a Power Delivery charger is negotiated up
// to 9 V; bad power options are refused.
#include <gtest/gtest.h>

#include <string>

#include "boot/registry.h"
#include "kernel/exit_status.h"
#include "power/power.h"
#include "sim_process.h"

namespace {

// Each test starts the simulator with its own power options through run_sim, then judges the run
// by its exit status and by text in the console output or the log. The fixture first makes sure
// the image has the power service, since without it these expectations would mean nothing.
class Power : public testing::Test {
protected:
    void SetUp() override {
        for (size_t index = 0; index < ORVEX_SERVICES_COUNT; index++) {
            if (ORVEX_SERVICES[index].app == power_srv_app) return;
        }
        // Reached only when the loop finds no match. A fatal failure in SetUp also keeps the test
        // body from running.
        FAIL() << "the image's table does not list the power service";
    }
};

TEST_F(Power, AnEmptyingBatteryIsReportedAndTheDeviceSwitchesItselfOff) {
    // The hour of virtual time is only an upper bound: the expected power-off status requires the
    // device to go down before it. "power info" comes first in the script, so the level is read
    // while still 5%.
    const SimRun run = run_sim({"--time", "virtual", "--console", "--stop-after", "3600000", "--data",
                                fresh_folder("battery-runs-out"), "--battery", "5", "--usb", "none", "--power",
                                "0:load 1000"},
                               "power info\rlog debug\r");
    EXPECT_EQ(run.status, kExitStatusPowerOff) << run.log;
    // One string spans both lines, so they must be adjacent and in this order.
    EXPECT_NE(run.console.find("state                         : discharging\r\n"
                               "BAT.level                     : 5%\r\n"),
              std::string::npos)
        << run.console;
    EXPECT_NE(run.console.find("[Power] \033[0mBattery state transition: Normal -> Critical"), std::string::npos)
        << run.console;
    // The supervisor's countdown switches the device off before the battery is empty.
    EXPECT_NE(run.log.find("[Supervisor] \033[0mBattery critical timeout reached"), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("orvex_sim: switched off by the charger (ship mode)"), std::string::npos) << run.log;
}

TEST_F(Power, APowerDeliveryChargerIsNegotiatedToNineVolts) {
    const SimRun run = run_sim({"--time", "virtual", "--console", "--stop-after", "4000", "--data",
                                fresh_folder("pd-9v"), "--usb", "pd:5V@3A+9V@2A+3.3-11V@3A"},
                               "log\r");
    EXPECT_EQ(run.status, kExitStatusStopTime) << run.log;
    EXPECT_NE(run.console.find("[Power] \033[0mUSB PD Mode: 9.000V 2.000A"), std::string::npos) << run.console;
    // Offers are numbered from 1 in the order given to --usb, so the 3.3-11V range is [3].
    EXPECT_NE(run.console.find("[Power] \033[0m[3] PPS 3.300-11.000V 3.000A"), std::string::npos) << run.console;
}

TEST_F(Power, BadPowerOptionsAreRefused) {
    // Each value breaks one rule: 101 is just past the range, and "100:load" lacks the number that
    // "0:load 1000" carries.
    const struct {
        const char* option;
        const char* value;
        const char* problem;
    } cases[] = {
        {"--battery", "101", "--battery takes a percentage from 0 to 100"},
        {"--usb", "pd:9V@3A", "a source's first offer is the fixed 5 V supply"},
        {"--usb", "12v", "--usb takes none, 5v"},
        {"--power", "100:load", "power actions:"},
        {"--power", "soon:unplug", "a power item starts with its device time"},
    };
    for (const auto& c : cases) {
        // If an option were wrongly accepted, the 10 ms stop would still end the run.
        const SimRun run = run_sim({"--time", "virtual", "--stop-after", "10", "--data", fresh_folder("bad-power"),
                                    c.option, c.value});
        EXPECT_EQ(run.status, kExitStatusUsage) << c.option << " " << c.value;
        EXPECT_NE(run.log.find(c.problem), std::string::npos) << run.log;
    }
}

}  // namespace
