// Virtual time makes a run a function of its input: the same piped console script gives the same
// bytes on the console every time, thread table and heap figures included.
#include <gtest/gtest.h>

#include <string>

#include "sim_process.h"

namespace {

constexpr int kRuns = 10;

// Heap figures, the thread table (stack use, CPU shares), the log followed for a while and the
// uptime: everything the device shows about itself.
const std::string kScript = "free\r"
                            "top 0\r"
                            "log\r"
                            "\x03"
                            "uptime\r";

std::string console_of_one_run(int index) {
    const SimRun run = run_sim({"--time", "virtual", "--console", "--stop-after", "3000", "--data",
                                fresh_folder("reproducible-" + std::to_string(index))},
                               kScript);
    EXPECT_EQ(run.status, 0) << run.log;
    return run.console;
}

TEST(Reproducibility, PipedConsoleScriptGivesTheSameBytesInEveryRun) {
    const std::string first = console_of_one_run(0);
    ASSERT_NE(first.find("Free heap size: "), std::string::npos) << first;
    ASSERT_NE(first.find("Threads: "), std::string::npos) << first;
    ASSERT_NE(first.find("Uptime: "), std::string::npos) << first;
    for(int index = 1; index < kRuns; index++) {
        const std::string again = console_of_one_run(index);
        ASSERT_EQ(again, first) << "run " << index + 1 << " of " << kRuns << " differs";
    }
}

}  // namespace
