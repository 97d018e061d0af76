// The simulator's pictures of the displays: --frames and --screenshot-at leave PNG files of both
// displays that read back at the panels' sizes, and --window runs under a virtual X server.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "panel/png_file.h"
#include "sim_process.h"

namespace {

// Gives bare file names, so callers put the folder back in front before opening one. The order is
// whatever the directory yields, and a folder that does not exist throws, which fails the test.
// The prefix has to stand at the very start: "front-" takes in the "-leds.png" pictures but leaves
// out "screenshot-00002500-front.png".
std::vector<std::string> files_named(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0) names.push_back(name);
    }
    return names;
}

// A failed ASSERT leaves only this helper, not the test that called it, so one unreadable picture
// is reported and the caller goes on to the next. The size checks are skipped then, as there is no
// image to measure.
void expect_picture(const std::string& path, int width, int height) {
    PngImage image;
    ASSERT_TRUE(png_file_read_rgb(path, &image)) << path;
    EXPECT_EQ(image.width, width) << path;
    EXPECT_EQ(image.height, height) << path;
}

TEST(DisplaysFrames, AVirtualRunLeavesPicturesOfBothDisplays) {
    const std::string folder = fresh_folder("frames");
    const std::string frames = folder + "/frames";
    const SimRun run = run_sim({"--time", "virtual", "--stop-after", "3000", "--data", folder + "/data", "--frames",
                                frames, "--screenshot-at", "2500", "--light", "31.6"});
    ASSERT_EQ(run.status, 0) << run.log;
    const std::vector<std::string> fronts = files_named(frames, "front-");
    const std::vector<std::string> backs = files_named(frames, "back-");
    // Without these two checks a run that wrote no pictures would pass, because the loops below
    // would have nothing to look at.
    ASSERT_FALSE(fronts.empty());
    ASSERT_FALSE(backs.empty());
    for (const std::string& name : fronts) {
        // The LED picture is drawn ten times as large each way: 72 x 16 becomes 720 x 160.
        const bool leds = name.find("-leds.png") != std::string::npos;
        expect_picture(frames + "/" + name, leds ? 720 : 72, leds ? 160 : 16);
    }
    for (const std::string& name : backs) expect_picture(frames + "/" + name, 160, 80);
    // The name carries the requested device time in milliseconds, padded to eight digits: 2500
    // gives 00002500.
    expect_picture(frames + "/screenshot-00002500-front.png", 72, 16);
    expect_picture(frames + "/screenshot-00002500-front-leds.png", 720, 160);
    expect_picture(frames + "/screenshot-00002500-back.png", 160, 80);
    EXPECT_EQ(run.log.find("!! "), std::string::npos) << "a model refused what the firmware sent:\n" << run.log;
}

TEST(DisplaysFrames, TheCapKeepsOnlyTheNewestPictures) {
    const std::string folder = fresh_folder("frames-cap");
    const SimRun run = run_sim({"--time", "virtual", "--stop-after", "3000", "--data", folder + "/data", "--frames",
                                folder + "/frames", "--frames-keep", "2"});
    ASSERT_EQ(run.status, 0) << run.log;
    EXPECT_LE(files_named(folder + "/frames", "back-").size(), 2u);
    // The prefix matches two files for one kept picture, so a cap of 2 allows 2 x 2 = 4 here.
    EXPECT_LE(files_named(folder + "/frames", "front-").size(), 4u);  // each with its LED picture
}

TEST(DisplaysFrames, BadValuesAreRefused) {
    // The first list spells out its type because the element type of a braced range is deduced
    // from it; the bare lists after it are then converted.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--light", "bright"}, {"--screenshot-at", "-5"}, {"--frames-keep", "0"}}) {
        EXPECT_EQ(run_sim(arguments).status, 2) << arguments[0];
    }
}

// A virtual X server for the test's life; empty display when none can be started.
class VirtualScreen {
public:
    // Every way of failing leaves display_ empty, which is how the test knows to skip.
    VirtualScreen() {
        const char* candidates[] = {"/usr/bin/Xvfb", "/usr/local/bin/Xvfb"};
        std::string server;
        for (const char* candidate : candidates) {
            if (access(candidate, X_OK) == 0) server = candidate;
        }
        if (server.empty()) return;
        // The display number falls between 90 and 189, so test processes running side by side
        // mostly get different ones: process 12345 takes 90 + 45, display ":135".
        const int number = 90 + static_cast<int>(getpid() % 100);
        const std::string name = ":" + std::to_string(number);
        pid_ = fork();
        if (pid_ == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            execl(server.c_str(), server.c_str(), name.c_str(), "-screen", "0", "1400x400x24", "-nolisten", "tcp",
                  static_cast<char*>(nullptr));
            // Reached only when execl fails. _exit ends the child without running the exit
            // handlers or flushing the stdio buffers it copied from the test process.
            _exit(127);
        }
        // The server is ready once its socket exists.
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
        // Waits at most 100 x 50 ms, about 5 seconds. The loop ends the same way on success and on
        // time-out, hence the second look at the socket below.
        for (int tries = 0; tries < 100 && !std::filesystem::exists(socket); ++tries) usleep(50'000);
        if (std::filesystem::exists(socket)) display_ = name;
    }
    ~VirtualScreen() {
        // The check matters: pid_ is -1 when no server was found or fork failed, and kill(-1)
        // would signal every process the user may signal. Waiting afterwards leaves no zombie
        // behind.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

TEST(DisplaysWindow, RunsUnderAVirtualScreenAndShowsBothDisplays) {
    VirtualScreen screen;
    if (screen.display().empty()) GTEST_SKIP() << "no X server could be started (Xvfb is not installed)";
    // Set before the run so the simulator finds the server, and removed after it because the
    // server ends with this test.
    setenv("DISPLAY", screen.display().c_str(), 1);
    const std::string folder = fresh_folder("window");
    // The switch starts at 1 and moves to 3 at 1000 ms, so the picture taken at 2000 ms also shows
    // whether the window follows a change.
    const SimRun run = run_sim({"--time", "virtual", "--stop-after", "3000", "--data", folder + "/data", "--window",
                                "--frames", folder + "/frames", "--screenshot-at", "2000", "--switch", "1",
                                "--keys", "1000:switch 3"});
    unsetenv("DISPLAY");
    ASSERT_EQ(run.status, 0) << run.log;
    PngImage window;
    ASSERT_TRUE(png_file_read_rgb(folder + "/frames/screenshot-00002000-window.png", &window)) << run.log;
    EXPECT_EQ(window.width, 1260);
    ASSERT_EQ(window.height, 300);
    // Reads the first of a pixel's three channels as its brightness. The height is asserted above,
    // which keeps the rows used below inside the picture.
    const auto level = [&](int x, int y) { return window.pixels[(static_cast<size_t>(y) * window.width + x) * 3]; };
    // Under the back panel the switch's five positions, 96 pixels each: only where it stands is lit.
    for (int position = 0; position < 5; ++position) {
        // Samples one point near the left edge of each position, at x = 764, 860, 956, 1052 and
        // 1148; only the one at 1052, position 3, may be bright.
        EXPECT_EQ(level(760 + position * 96 + 4, 272) > 0x80, position == 3) << "switch position " << position;
    }
    // The keys' legend: a line of text between the status lights and the light bar.
    int text = 0;
    // Counts bright pixels in a strip of 720 x 10. This shows that text is there, not what it
    // says.
    for (int y = 237; y < 247; ++y) {
        for (int x = 20; x < 740; ++x) text += level(x, y) > 0x80;
    }
    EXPECT_GT(text, 300);
}

}  // namespace
