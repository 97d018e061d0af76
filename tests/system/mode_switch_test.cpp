// The mode switch as the owner finds it: it always stands somewhere (--switch, the timer by
// default), so a new device started with nothing else greets its owner with the power-on
// animation and, after Start, shows the application of the switch's position.
#include <gtest/gtest.h>

#include <string>

#include "panel/png_file.h"
#include "sim_process.h"

namespace {

// How many pixels of a picture are lit (the front's greeting fades in: dim red at first).
int lit_pixels(const std::string& path) {
    PngImage image;
    EXPECT_TRUE(png_file_read_rgb(path, &image)) << path;
    int lit = 0;
    for (size_t i = 0; i < image.pixels.size(); i += image.channels) lit += image.pixels[i] > 16;
    return lit;
}

TEST(ModeSwitch, ANewDeviceGreetsItsOwnerAndStartShowsThePositionsApplication) {
    struct Case {
        std::vector<std::string> switch_option;
        const char* application;  // as the loader names it
    };
    const Case cases[] = {
        {{}, "Starting Kuvo"},
        {{"--switch", "3"}, "Starting AppsMenu"},
    };
    for (const Case& c : cases) {
        const std::string application = c.application;
        SCOPED_TRACE(application);
        const std::string folder = fresh_folder("mode-switch");
        std::vector<std::string> arguments{"--time",  "virtual", "--stop-after",   "3500", "--data",
                                           folder + "/data", "--frames", folder, "--screenshot-at", "1200",
                                           "--keys", "2000:click start"};
        arguments.insert(arguments.end(), c.switch_option.begin(), c.switch_option.end());
        const SimRun run = run_sim(arguments);
        ASSERT_EQ(run.status, 0) << run.log;
        EXPECT_EQ(run.log.find("Load error"), std::string::npos) << run.log;
        // The greeting's animation on both displays, not a "Starting..." line.
        EXPECT_GT(lit_pixels(folder + "/screenshot-00001200-back.png"), 400);
        EXPECT_GT(lit_pixels(folder + "/screenshot-00001200-front.png"), 30);
        const size_t greeting = run.log.find("Starting Power On");
        ASSERT_NE(greeting, std::string::npos) << run.log;
        EXPECT_NE(run.log.find(application, greeting), std::string::npos) << run.log;
    }
}

TEST(ModeSwitch, APositionOutsideTheSwitchIsRefused) {
    for (const char* position : {"5", "-1", "", "1x", "11"}) {
        const SimRun run = run_sim({"--time", "virtual", "--stop-after", "100", "--data", fresh_folder("bad-switch"),
                                    "--switch", position});
        EXPECT_EQ(run.status, 2) << position;
        EXPECT_NE(run.log.find("orvex_sim: --switch takes a position from 0 to 4"), std::string::npos) << run.log;
    }
}

}  // namespace
