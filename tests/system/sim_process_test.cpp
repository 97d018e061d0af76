// The system tests' harness itself: a script larger than the pipes flows both ways, a run that
// hangs is killed at its time limit with a clear failure, and folders do not outlive the test.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "sim_process.h"

namespace {

size_t count_of(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// The program echoes every byte and answers every line, so this script fills the pipe to it and
// the pipe back many times over: a harness that writes it all before reading waits for ever.
TEST(SimProcess, AScriptLargerThanThePipesFlowsBothWays) {
    const std::string answer(100, 'x');
    constexpr size_t kLines = 1300;  // some 138 KB in (12 s of device time at 115200 baud), twice that out
    std::string script;
    for (size_t line = 0; line < kLines; ++line) script += "echo " + answer + "\r";
    const SimRun run = run_sim({"--time", "virtual", "--console", "--stop-after", "30000", "--data",
                                fresh_folder("large-script")},
                               script);
    EXPECT_EQ(run.status, 0) << run.log;
    EXPECT_EQ(count_of(run.console, "\r\n" + answer + "\r\n"), kLines);
}

TEST(SimProcess, ARunPastItsTimeLimitIsKilledAndFailsTheTest) {
    // EXPECT_NONFATAL_FAILURE takes no local variables.
    static SimRun run;
    static std::string folder;
    folder = fresh_folder("hung");
    // Real time and no stop time: the device runs until someone ends it.
    EXPECT_NONFATAL_FAILURE(run = run_sim({"--data", folder}, "", std::chrono::milliseconds(1500)),
                            "did not end within 1500 ms of host time and was killed");
    EXPECT_TRUE(run.timed_out);
    EXPECT_EQ(run.status, 128 + SIGKILL);
}

TEST(SimProcess, FoldersAreRemovedWhenTheTestProgramEnds) {
    // A forked child is a test program of its own that ends here.
    GTEST_FLAG_SET(death_test_style, "fast");
    const std::string note = fresh_folder("note") + "/made";
    EXPECT_EXIT(
        {
            std::ofstream(note) << fresh_folder("left-behind");
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    std::string made;
    std::getline(std::ifstream(note), made);
    ASSERT_NE(made.find("left-behind"), std::string::npos) << made;
    EXPECT_FALSE(std::filesystem::exists(made)) << made;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(made).parent_path())) << made;
}

}  // namespace
