// Faults rehearsed from the command line: the co-processor link going quiet, garbling or losing a
// frame, and the eMMC failing a write or losing power in the middle of one.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kernel/exit_status.h"
#include "sim_process.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(LinkFaultsOption, EachFaultShowsAsTheDeviceMeetsIt) {
    // The number before the colon is the device time in milliseconds at which the fault begins.
    // The expected lines include the colour reset between tag and message, so the tag and the
    // message must stand together in the log.
    const struct {
        const char* faults;
        const char* logged;  // empty: the link survives it and the co-processor's console answers
    } cases[] = {
        {"0:silent on", "[IntercomSrv] \033[0mFailed to sync with the other side"},
        {"0:corrupt", "[IntercomSrv] \033[0mCorrupt frame received"},
        {"0:hold on", "[IntercomSrv] \033[0mOther side is not responding"},
        {"0:noise on", ""},
    };
    for (const auto& c : cases) {
        // The same two lines are typed in every case: the first opens the co-processor's console,
        // the second asks it something only a working link can answer. A carriage return stands
        // for Enter.
        const SimRun run = run_sim({"--time", "virtual", "--console", "--stop-after", "5000", "--data",
                                    fresh_folder("link-faults"), "--link-faults", c.faults},
                                   "sl_cli\rdevice_info\r");
        EXPECT_EQ(run.status, 0) << c.faults << "\n" << run.log;
        if (*c.logged != '\0') {
            EXPECT_TRUE(has(run.log, c.logged)) << c.faults << "\n" << run.log;
            EXPECT_TRUE(has(run.console, "The co-processor does not answer")) << c.faults << "\n" << run.console;
        } else {
            // Looks for the error level and the tag alone, so an error of any wording from this
            // service fails the case, not just the three listed above.
            EXPECT_FALSE(has(run.log, "[E][IntercomSrv]")) << c.faults << "\n" << run.log;
            // This line is part of the co-processor's reply, so it proves that bytes made it both
            // ways through the noise.
            EXPECT_TRUE(has(run.console, "sl_nwp_firmware               : ")) << c.faults << "\n" << run.console;
        }
    }
}

// The fault is armed at 999 ms, one before Ok goes down, so the frame lost is the one with the
// press. The release at 1500 ms and the click at 2000 ms come through as usual.
TEST(LinkFaultsOption, ADroppedFrameLosesTheKeyItCarried) {
    const SimRun run = run_sim({"--time", "virtual", "--console", "--stop-after", "3000", "--data",
                                fresh_folder("dropped-key"), "--keys", "1000:press ok, 1500:release ok, 2000:click back",
                                "--link-faults", "999:drop"},
                               "input dump\r");
    EXPECT_EQ(run.status, 0) << run.log;
    EXPECT_FALSE(has(run.console, "key: InputKeyOk type: InputTypePress")) << run.console;
    // Its release ends nothing: no Short for a press that was never seen.
    EXPECT_FALSE(has(run.console, "key: InputKeyOk")) << run.console;
    // Keeps the two checks above honest: they would also pass if the dump had printed nothing at
    // all. Back arriving shows that one frame was lost and the link carried on.
    EXPECT_TRUE(has(run.console, "key: InputKeyBack type: InputTypePress")) << run.console;
}

// Writes are counted from 1, so the very first one fails here. Its only expected cost is the
// logged error: the device keeps running to its stop time and ends with status 0.
TEST(EmmcFaultOptions, AFailedWriteIsReportedByWhoeverWrote) {
    const SimRun run = run_sim({"--time", "virtual", "--stop-after", "2000", "--data", fresh_folder("write-error"),
                                "--emmc-write-error", "1"});
    EXPECT_EQ(run.status, 0) << run.log;
    EXPECT_TRUE(has(run.log, "[JsonConfig] \033[0mFailed to write: \"/data/audio.json\"")) << run.log;
}

// Both runs use the same folder, so the second boots from the storage just as the cut left it. A
// fresh folder there would prove nothing about recovery.
TEST(EmmcFaultOptions, APowerCutSwitchesTheDeviceOffMidWriteAndItBootsAgain) {
    const std::string folder = fresh_folder("power-cut");
    const SimRun cut = run_sim({"--time", "virtual", "--stop-after", "2000", "--data", folder, "--emmc-power-cut", "1"});
    EXPECT_EQ(cut.status, kExitStatusPowerOff) << cut.log;
    // The message has to be the last thing in the log: once the power is gone, the device may not
    // print another line.
    EXPECT_TRUE(cut.log.ends_with("orvex_sim: power cut during eMMC write 1\n")) << cut.log;
    // Shows that the first write falls within startup, so the cut interrupts a boot and not a
    // device already at rest.
    EXPECT_FALSE(has(cut.log, "Startup complete")) << cut.log;

    const SimRun again = run_sim({"--time", "virtual", "--stop-after", "2000", "--data", folder});
    EXPECT_EQ(again.status, 0) << again.log;
    EXPECT_TRUE(has(again.log, "Startup complete")) << again.log;
}

TEST(FaultOptions, BadValuesAreRefusedWithUsage) {
    // Each problem is only the start of the expected message, since it is searched for inside the
    // log. The rows cover zero, signs, words and numbers too large for 64 bits; "+20" is refused
    // although it would read as a valid number, and a script of nothing but a separator counts as
    // empty.
    const struct {
        const char* option;
        const char* value;
        const char* problem;
    } cases[] = {
        {"--link-faults", "0:explode", "--link-faults: link faults are silent on|off"},
        {"--link-faults", "0:silent maybe", "--link-faults: link faults are silent on|off"},
        {"--link-faults", "0:corrupt twice", "--link-faults: link faults are silent on|off"},
        {"--link-faults", "soon:drop", "--link-faults: a link fault starts with its device time"},
        {"--link-faults", " ; ", "--link-faults: the link fault script is empty"},
        {"--emmc-write-error", "0", "--emmc-write-error takes the number of a write, counted from 1"},
        {"--emmc-write-error", "-3", "--emmc-write-error takes the number of a write"},
        {"--emmc-power-cut", "first", "--emmc-power-cut takes the number of a write"},
        {"--emmc-power-cut", "99999999999999999999999", "--emmc-power-cut takes the number of a write"},
        {"--stop-after", "-5", "--stop-after takes a number of milliseconds greater than 0"},
        {"--stop-after", "0", "--stop-after takes a number of milliseconds greater than 0"},
        {"--stop-after", "+20", "--stop-after takes a number of milliseconds greater than 0"},
        {"--stop-after", "99999999999999999999999", "--stop-after takes a number of milliseconds greater than 0"},
    };
    for (const auto& c : cases) {
        // The option under test comes last. In the --stop-after rows it therefore appears twice,
        // and the bad second value must be refused even though the first was good. The 100 ms also
        // keep the run short should a bad value be accepted.
        const SimRun run = run_sim({"--time", "virtual", "--stop-after", "100", "--data", fresh_folder("bad-faults"),
                                    c.option, c.value});
        EXPECT_EQ(run.status, kExitStatusUsage) << c.option << " " << c.value;
        // The message must name the program and the option, so the status alone is not enough to
        // pass.
        EXPECT_TRUE(has(run.log, std::string("orvex_sim: ") + c.problem)) << run.log;
        EXPECT_TRUE(has(run.log, "usage:")) << run.log;
    }
}

}  // namespace
