// A settings file that cannot be held in memory as a tree is repaired at boot like any broken
// file, instead of stopping the device; one nested as deep as the reader allows parses on the
// timer thread's stack.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "sim_process.h"

namespace {

namespace fs = std::filesystem;

TEST(SettingsRepair, AFortyKilobyteArrayInASettingsFileIsReplacedByDefaultsAtBoot) {
    const std::string folder = fresh_folder("settings-repair");
    // A card made by hand: both volumes, and the timer's first slot file holding one array of
    // 20000 numbers (40 KB of text, far more than the heap as a tree).
    fs::create_directories(folder + "/bkp");
    const fs::path slot = fs::path(folder) / "ext/apps_data/kuvo_timer/settings_kuvo.json";
    fs::create_directories(slot.parent_path());
    std::string array = "[0";
    while (array.size() < 40 * 1000) array += ",0";
    array += "]";
    std::ofstream(slot, std::ios::binary) << array;
    // The second slot nested as deep as a document may be: the timer thread parses it on its own
    // small stack.
    const fs::path deep_slot = slot.parent_path() / "settings_custom.json";
    std::ofstream(deep_slot, std::ios::binary)
        << "{\"version\":1,\"values\":{\"profile\":" << std::string(14, '[') << std::string(14, ']') << "}}";

    const SimRun run = run_sim({"--time", "virtual", "--stop-after", "3000", "--data", folder});
    EXPECT_EQ(run.status, 0) << run.log;
    EXPECT_NE(run.log.find("Startup complete"), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("Failed to parse file: \"/ext/apps_data/kuvo_timer/settings_kuvo.json\" "
                           "(too large for memory)."),
              std::string::npos)
        << run.log;

    // The slot's built-in defaults took the file's place.
    const std::string repaired = read_file(slot);
    EXPECT_LT(repaired.size(), 2000u) << repaired;
    for (const char* expected : {"\"version\":\t1", "\"theme_name\":\t\"kuvo\"", "\"title\":\t\"kuvo\"",
                                 "\"id\":\t\"00000000-0000-0000-0000-000000000000\""}) {
        EXPECT_NE(repaired.find(expected), std::string::npos) << expected << "\n" << repaired;
    }
    EXPECT_EQ(run.log.find("settings_custom.json\" ("), std::string::npos) << "the deep file parses\n" << run.log;
    EXPECT_NE(read_file(deep_slot).find("\"title\":\t\"custom\""), std::string::npos) << read_file(deep_slot);
}

}  // namespace
