// The desktop as its owner meets it on the simulated device: a new card boots to the unboxing
// screen, Start sets it up and the desktop goes on to the mode switch's application; the switch on
// Apps shows the applications menu on the back panel; "loader open" and "loader kill" from the
// console; a long Back on the unboxing screen switches a battery-powered device off.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "forward_process.h"
#include "panel/png_file.h"
#include "sim_process.h"

namespace {

namespace fs = std::filesystem;

const char* const kMarker = "/ext/apps_data/power_on/done.txt";

// How many pixels of the back panel's picture are lit, in rows [from, to).
int lit_pixels(const std::string& path, int from = 0, int to = 80) {
    PngImage image;
    EXPECT_TRUE(png_file_read_rgb(path, &image)) << path;
    int lit = 0;
    for (int y = from; y < to && y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) lit += image.pixels[(y * image.width + x) * image.channels] > 64;
    }
    return lit;
}

bool same_picture(const std::string& a, const std::string& b) {
    PngImage left, right;
    return png_file_read_rgb(a, &left) && png_file_read_rgb(b, &right) && left.pixels == right.pixels;
}

TEST(Desktop, ANewCardBootsToTheUnboxingAndStartSetsTheDeviceUp) {
    const std::string folder = fresh_folder("desktop-unboxing");
    const std::string frames = folder + "/frames";
    const SimRun first = run_sim({"--time", "virtual", "--stop-after", "3500", "--data", folder + "/data", "--frames",
                                  frames, "--screenshot-at", "1200", "--keys", "500:switch 3, 1500:click start"});
    ASSERT_EQ(first.status, 0) << first.log;
    EXPECT_TRUE(fs::exists(folder + "/data" + kMarker));
    EXPECT_GT(lit_pixels(frames + "/screenshot-00001200-back.png"), 50);  // "PRESS START"
    const size_t menu = first.log.find("Starting AppsMenu");
    ASSERT_NE(menu, std::string::npos) << first.log;
    EXPECT_LT(first.log.find("Starting Power On"), menu);

    // Set up now: the next boot goes from the quiet power-on screen straight to the menu.
    const std::string again = folder + "/again";
    const SimRun second = run_sim({"--time", "virtual", "--stop-after", "1500", "--data", folder + "/data", "--frames",
                                   again, "--screenshot-at", "1400", "--keys", "300:switch 3"});
    ASSERT_EQ(second.status, 0) << second.log;
    EXPECT_NE(second.log.find("Starting AppsMenu"), std::string::npos) << second.log;
    // The menu's title ("APPS" beside its icon) in the middle of the panel, not the unboxing text.
    EXPECT_GT(lit_pixels(again + "/screenshot-00001400-back.png", 28, 52), 50);
    EXPECT_FALSE(same_picture(again + "/screenshot-00001400-back.png", frames + "/screenshot-00001200-back.png"));
}

TEST(Desktop, LoaderOpenAndKillFromTheConsole) {
    const std::string folder = fresh_folder("desktop-console");
    // A device that was set up: its card made by a first start, the marker written since.
    ASSERT_EQ(run_sim({"--time", "virtual", "--stop-after", "300", "--data", folder + "/data"}).status, 0);
    fs::create_directories(folder + "/data/ext/apps_data/power_on");
    std::ofstream(folder + "/data" + kMarker).close();

    ForwardedSim sim(ORVEX_SIM_BINARY, {"--data", folder + "/data", "--stop-after", "120000", "--forward", "0:23"});
    ASSERT_NE(sim.port(), 0) << sim.log();
    const int session = open_session(sim.port());
    ASSERT_GE(session, 0) << sim.log();
    const auto type = [&](const std::string& line) {
        send(session, line.data(), line.size(), MSG_NOSIGNAL);
        return read_until(session, "\r\n>: ", 10000);
    };
    // Whether `thread` shows in the thread table within 10 s.
    const auto runs = [&](const char* thread) {
        for (int tries = 0; tries < 100; ++tries) {
            if (type("top 0\r").find(thread) != std::string::npos) return true;
            usleep(100000);
        }
        return false;
    };
    EXPECT_NE(type("loader\r").find("\tkill\t - Kill the current application\r\n"), std::string::npos);
    // The switch stands on the timer (its default) from power-up: its application comes first, so
    // the request below is the last one the desktop gets.
    ASSERT_TRUE(runs(" Kuvo "));
    type("loader open \"AppsMenu\"\r");
    EXPECT_TRUE(runs(" AppsMenu "));
    EXPECT_NE(type("loader kill\r").find("App stopped successfully\r\n"), std::string::npos);
    // The timer follows again, its thread in the table.
    EXPECT_TRUE(runs(" Kuvo "));
    close(session);
    sim.stop();
    const size_t menu = sim.log().find("Starting AppsMenu");
    ASSERT_NE(menu, std::string::npos) << sim.log();
    EXPECT_NE(sim.log().find("Starting Kuvo", menu), std::string::npos) << sim.log();
}

TEST(Desktop, ALongBackOnTheUnboxingSwitchesABatteryPoweredDeviceOff) {
    const std::string folder = fresh_folder("desktop-switch-off");
    const SimRun run = run_sim({"--time", "virtual", "--stop-after", "5000", "--data", folder + "/data", "--usb", "none",
                                "--keys", "300:switch 0, 1000:press back, 1600:release back"});
    EXPECT_EQ(run.status, 5) << run.log;  // switched off
    EXPECT_NE(run.log.find("orvex_sim: switched off by the charger (ship mode)"), std::string::npos) << run.log;
    EXPECT_FALSE(fs::exists(folder + "/data" + kMarker));
}

}  // namespace
