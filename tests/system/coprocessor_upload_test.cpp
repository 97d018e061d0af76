// Uploads to the co-processor's boot loader in the simulated device, from its console ("update
// 917", "update 917_ta", "update 917_probe"): a radio image goes in and both the running device
// and the next start report its version; the boot loader's faults from the command line; the
// co-processor's flash in the data folder.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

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

// A radio image on the host whose header holds version b0.2.16.0.3.0.9 (chip 0x0b, ROM 0, major 2,
// minor 16, security 0, patch 3, customer 0, build 9).
std::string radio_image(const std::string& folder) {
    std::vector<char> image(30000);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 13 + i / 97);
    const char version[] = {9, 0, 16, 2};          // build, security, minor, major
    const char ext[] = {3, 0, 0, 0x0b};            // patch, customer id, ROM id, chip id
    std::copy(std::begin(version), std::end(version), image.begin() + 12);
    std::copy(std::begin(ext), std::end(ext), image.begin() + 44);
    const std::string path = folder + "/radio.rps";
    std::ofstream(path, std::ios::binary).write(image.data(), static_cast<std::streamsize>(image.size()));
    return path;
}

constexpr const char* kNewVersion = "sl_nwp_firmware               : b0.2.16.0.3.0.9";

TEST(CoprocessorUpload, RadioImageFromTheConsoleRunsAtOnceAndAfterTheNextStart) {
    const std::string folder = fresh_folder("coprocessor-upload");
    const std::string image = radio_image(fresh_folder("coprocessor-upload-image"));
    const SimRun run = run_sim({"--time", "virtual", "--console", "--stop-after", "20000", "--data", folder,
                                      "--card-file", "/ext/radio.rps=" + image},
                                     "update 917_ta /ext/radio.rps\rsl_cli\rdevice_info\rexit\r");
    EXPECT_EQ(run.status, 0) << run.log;
    EXPECT_TRUE(has(run.console, "Update in progress\r")) << run.console;
    EXPECT_TRUE(has(run.console, "Upload complete. Awaiting installation...")) << run.console;
    EXPECT_TRUE(has(run.console, "Update succeeded\r")) << run.console;
    EXPECT_TRUE(has(run.console, kNewVersion)) << run.console;
    EXPECT_FALSE(has(run.log, "Unrecoverable error")) << run.log;

    const SimRun again = run_sim({"--time", "virtual", "--console", "--stop-after", "3000", "--data", folder},
                                 "sl_cli\rdevice_info\r");
    EXPECT_EQ(again.status, 0) << again.log;
    EXPECT_TRUE(has(again.console, kNewVersion)) << again.console;
}

// A refusing or silent boot loader fails all three attempts; a broken sequence breaks one
// transfer, and the next attempt goes through.
TEST(CoprocessorUpload, BootLoaderFaultsFromTheCommandLineFailTheAttemptsTheyStrike) {
    const struct {
        const char* faults;
        const char* logged;
        const char* result;
    } cases[] = {
        {"0:refuse on", "Install failed", "Update failed, retrying (2/3)"},
        {"0:silent on", "Watchdog expired", "Update failed, retrying (2/3)"},
        {"0:bad-sequence", "Broken sequencing", "Update failed, retrying (1/3)"},
    };
    const std::string image = radio_image(fresh_folder("coprocessor-faults-image"));
    for (const auto& c : cases) {
        const SimRun run = run_sim({"--time", "virtual", "--console", "--stop-after", "60000", "--data",
                                          fresh_folder("coprocessor-faults"), "--card-file", "/ext/app.rps=" + image,
                                          "--boot-loader-faults", c.faults},
                                         "update 917 /ext/app.rps\rsl_cli\rdevice_info\r");
        EXPECT_EQ(run.status, 0) << c.faults << "\n" << run.log;
        EXPECT_TRUE(has(run.log, c.logged)) << c.faults << "\n" << run.log;
        EXPECT_TRUE(has(run.console, c.result)) << c.faults << "\n" << run.console;
        const bool recovers = std::string(c.faults) == "0:bad-sequence";
        EXPECT_EQ(has(run.console, "Update succeeded"), recovers) << c.faults << "\n" << run.console;
        EXPECT_EQ(has(run.console, "Update failed\r"), !recovers) << c.faults << "\n" << run.console;
        // The link came back each time: the co-processor's console answers with the old firmware.
        EXPECT_TRUE(has(run.console, "sl_nwp_firmware               : b0.2.14.0.5.0.21")) << c.faults << "\n" << run.console;
    }
}

TEST(CoprocessorUpload, ProbeShowsTheBootLoadersVersion) {
    const SimRun run = run_sim({"--time", "virtual", "--console", "--stop-after", "5000", "--data",
                                      fresh_folder("coprocessor-probe")},
                                     "sysctl debug 1\rupdate 917_probe\r");
    EXPECT_EQ(run.status, 0) << run.log;
    EXPECT_TRUE(has(run.console, "Success\r\nBootLoader Version 1.2.0")) << run.console;
}

}  // namespace
