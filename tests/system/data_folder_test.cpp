// The --data folder: one that does not exist yet, parents included, is made with the card and its
// factory assets from the first boot.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "sim_process.h"

namespace {

TEST(DataFolder, ANewFolderInFoldersStillToBeMadeGetsTheCardWithItsAssets) {
    const std::string data = fresh_folder("data-folder") + "/not/yet/made";
    const SimRun run = run_sim({"--time", "virtual", "--stop-after", "500", "--data", data});
    ASSERT_EQ(run.status, 0) << run.log;
    EXPECT_EQ(run.log.find("assets not installed"), std::string::npos) << run.log;
    EXPECT_TRUE(std::filesystem::exists(data + "/bkp/recovery/resources/power_on/animations/front_power_on_72x16.anim"));
}

}  // namespace
