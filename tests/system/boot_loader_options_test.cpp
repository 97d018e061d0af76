// The co-processor's boot loader on the simulator's command line: its fault script, and the
// co-processor's flash in the data folder, which keeps the radio firmware it installed.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "kernel/exit_status.h"
#include "sim_process.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(BootLoaderOptions, BadScriptsAreRefusedWithUsage) {
    const struct {
        const char* value;
        const char* problem;
    } cases[] = {
        {"0:explode", "--boot-loader-faults: boot loader faults are refuse on|off, silent on|off, bad-sequence"},
        {"0:refuse maybe", "--boot-loader-faults: boot loader faults are refuse on|off"},
        {"0:bad-sequence twice", "--boot-loader-faults: boot loader faults are refuse on|off"},
        {"0:refuse on now", "--boot-loader-faults: a boot loader fault takes at most one argument"},
        {"soon:silent on", "--boot-loader-faults: a boot loader fault starts with its device time"},
        {",;", "--boot-loader-faults: the boot loader fault script is empty"},
    };
    for (const auto& c : cases) {
        const SimRun run = run_sim({"--time", "virtual", "--stop-after", "100", "--data", fresh_folder("boot-loader-bad"),
                                    "--boot-loader-faults", c.value});
        EXPECT_EQ(run.status, kExitStatusUsage) << c.value;
        EXPECT_TRUE(has(run.log, c.problem)) << c.value << "\n" << run.log;
    }
    const SimRun good = run_sim({"--time", "virtual", "--stop-after", "100", "--data", fresh_folder("boot-loader-good"),
                                 "--boot-loader-faults", "0:refuse on, 10:bad-sequence; 20:silent on"});
    EXPECT_EQ(good.status, 0) << good.log;
}

// What an earlier run installed (the co-processor's flash file) is the firmware the co-processor
// runs and reports.
TEST(BootLoaderOptions, CoprocessorStartsWithTheFirmwareItsFlashKeeps) {
    const std::string folder = fresh_folder("coprocessor-flash");
    std::ofstream(folder + "/coprocessor-firmware.txt") << "11 0 2 15 0 1 0 7\n";
    const SimRun run = run_sim({"--time", "virtual", "--console", "--stop-after", "3000", "--data", folder},
                               "sl_cli\rdevice_info\r");
    EXPECT_EQ(run.status, 0) << run.log;
    EXPECT_TRUE(has(run.console, "sl_nwp_firmware               : b0.2.15.0.1.0.7")) << run.console;
}

}  // namespace
