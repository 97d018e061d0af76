// Virtual time makes a run a function of its input: the same piped console script gives the same
// bytes on the console every time, thread table and heap figures included, and the same scene gives
// the same log and the same pictures of both displays.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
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

// Every file of a folder by name, with its bytes.
std::map<std::string, std::string> files_of(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        files[entry.path().filename().string()] = bytes.str();
    }
    return files;
}

struct SceneRun {
    std::string log;
    std::map<std::string, std::string> frames;
};

// A focus run started and paused, then the applications menu scrolled: both displays redraw
// often, the LED matrix's scan and both models' pictures all take part.
SceneRun scene(int index) {
    const std::string frames = fresh_folder("reproducible-frames-" + std::to_string(index));
    const SimRun run = run_sim({"--time", "virtual", "--stop-after", "12000", "--frames", frames, "--frames-keep",
                                "100000", "--data", fresh_folder("reproducible-scene-" + std::to_string(index)),
                                "--keys", "1000:switch 0, 1500:click start, 3000:click start, 6000:click start, "
                                          "8000:switch 3, 9000:wheel 2, 10000:wheel -1"});
    EXPECT_EQ(run.status, 0) << run.log;
    return {run.log, files_of(frames)};
}

TEST(Reproducibility, TheSameSceneGivesTheSameLogAndFramesInEveryRun) {
    const SceneRun first = scene(0);
    size_t front = 0, back = 0;
    for (const auto& [name, bytes] : first.frames) {
        front += name.rfind("front-", 0) == 0;
        back += name.rfind("back-", 0) == 0;
    }
    ASSERT_GT(front, 100u) << "the front display hardly changed";
    ASSERT_GT(back, 100u) << "the back display hardly changed";
    for (int index = 1; index < 3; ++index) {
        const SceneRun again = scene(index);
        EXPECT_EQ(again.log, first.log) << "run " << index + 1;
        ASSERT_EQ(again.frames.size(), first.frames.size()) << "run " << index + 1;
        for (const auto& [name, bytes] : first.frames) {
            const auto found = again.frames.find(name);
            ASSERT_NE(found, again.frames.end()) << name << " missing in run " << index + 1;
            EXPECT_TRUE(found->second == bytes) << name << " differs in run " << index + 1;
        }
    }
}

}  // namespace
