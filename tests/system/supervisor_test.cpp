// The supervisor on the simulated device: a card whose partitions went missing offers Ok to
// format and reboots, and the device is usable after that; a critical battery switches the device
// off 30 seconds after its warning.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kernel/exit_status.h"
#include "sim_process.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

size_t count_of(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// The device time of the first log line holding `part` (-1 when none does).
long tick_of(const std::string& log, const std::string& part) {
    const size_t at = log.find(part);
    if (at == std::string::npos) return -1;
    const size_t line = log.rfind('\n', at);
    return std::stol(log.substr(line == std::string::npos ? 0 : line + 1));
}

TEST(SupervisorOnTheDevice, MissingPartitionsAreFormattedOnOkAndTheDeviceComesBack) {
    const struct {
        std::vector<const char*> removed;
        const char* found;
        const char* repaired;
    } cases[] = {
        {{"ext"}, "External partition not found", "External partition formatted successfully"},
        {{"bkp", "ext"}, "No partitions found", "Filesystem was successfully created"},
    };
    for (const auto& c : cases) {
        const std::string folder = fresh_folder("supervisor-partitions");
        ASSERT_EQ(run_sim({"--time", "virtual", "--stop-after", "1000", "--data", folder}).status, kExitStatusStopTime);
        for (const char* volume : c.removed) std::filesystem::remove_all(folder + "/" + volume);

        // Without Ok the warning stays and nothing is formatted. The card was asked three times,
        // 500 ms apart, before the partition counted as missing.
        const SimRun waiting = run_sim({"--time", "virtual", "--stop-after", "4000", "--data", folder});
        EXPECT_TRUE(has(waiting.log, c.found)) << waiting.log;
        EXPECT_FALSE(has(waiting.log, c.repaired)) << waiting.log;
        const SimRun healthy = run_sim({"--time", "virtual", "--stop-after", "2000", "--data", fresh_folder("supervisor-ok")});
        EXPECT_GE(tick_of(waiting.log, c.found) - tick_of(healthy.log, "All partitions are OK"), 1000) << waiting.log;

        const SimRun repaired = run_sim({"--time", "virtual", "--stop-after", "6000", "--data", folder, "--keys", "3000:click ok"});
        EXPECT_EQ(repaired.status, kExitStatusReset) << repaired.log;
        EXPECT_EQ(count_of(repaired.log, c.repaired), 1u) << repaired.log;
        EXPECT_TRUE(has(repaired.log, "Rebooting...")) << repaired.log;

        const SimRun after = run_sim({"--time", "virtual", "--stop-after", "3000", "--data", folder});
        EXPECT_TRUE(has(after.log, "All partitions are OK")) << after.log;
    }
}

TEST(SupervisorOnTheDevice, ACriticalBatterySwitchesTheDeviceOffAfterThirtySeconds) {
    const SimRun run = run_sim({"--time", "virtual", "--stop-after", "120000", "--data", fresh_folder("supervisor-battery"),
                                "--usb", "none", "--battery", "3"});
    EXPECT_EQ(run.status, kExitStatusPowerOff) << run.log;
    const long warned = tick_of(run.log, "Battery critical warning received");
    const long reached = tick_of(run.log, "Battery critical timeout reached");
    ASSERT_GE(warned, 0) << run.log;
    EXPECT_GE(reached - warned, 30000) << run.log;
    EXPECT_LT(reached - warned, 31000) << run.log;
}

}  // namespace
