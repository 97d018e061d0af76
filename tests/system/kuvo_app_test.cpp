// The focus timer on screen, as its owner uses it: a 25-minute run started with the keys from the
// first slot and shortened with the wheel, shown on the front display (countdown and indicator,
// then the pause overlay, then the end screen), heard through the speaker, and published when it
// ends. All in virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "panel/png_file.h"
#include "sim_process.h"

namespace {

constexpr uint32_t kStartKeyMs = 3000;  // Ok on "Start" of the start screen
// Four steps down of the wheel take the remaining time to the 5-minute marks below: 5 minutes
// left once the last step is taken, 30 s into the run.
constexpr uint32_t kShortenMs = kStartKeyMs + 30000;
constexpr uint32_t kLeftAfterShortenMs = 5 * 60 * 1000;
constexpr uint32_t kPauseMs = kShortenMs + 60000;  // Start pauses ...
constexpr uint32_t kResumeMs = kPauseMs + 10000;   // ... and resumes ten seconds later
constexpr uint32_t kEndMs = kShortenMs + kLeftAfterShortenMs + (kResumeMs - kPauseMs);
constexpr uint32_t kLeaveMs = kEndMs + 5000;  // Start on the end screen
constexpr uint32_t kEarlyMs = kStartKeyMs + 20000;
constexpr uint32_t kLaterMs = kShortenMs + 40000;
constexpr uint32_t kPictureTimes[] = {kEarlyMs, kLaterMs, kPauseMs - 1000, kPauseMs + 2000, kEndMs + 3000};

// Gives the first slot the timer configuration `config` (JSON, quotes escaped as the slot file
// holds it) in the slot file the first boot wrote.
void make_first_slot(const std::string& data, const std::string& config) {
    const std::string path = data + "/ext/apps_data/kuvo_timer/settings_kuvo.json";
    std::string text = read_file(path);
    const size_t start = text.find("\"timer_config\"");
    ASSERT_NE(start, std::string::npos) << text;
    const size_t value = text.find('"', text.find(':', start));
    const size_t end = text.find("\",\n", value + 1);  // the value's own quotes are escaped
    ASSERT_NE(end, std::string::npos);
    text.replace(value, end - value + 1, "\"" + config + "\"");
    std::ofstream(path, std::ios::binary) << text;
}

// The front display's picture written by --screenshot-at `ms`.
PngImage front_at(const std::string& folder, uint32_t ms) {
    char name[48];
    std::snprintf(name, sizeof name, "/screenshot-%08u-front.png", static_cast<unsigned>(ms));
    PngImage image;
    EXPECT_TRUE(png_file_read_rgb(folder + name, &image)) << "no front picture at " << ms;
    return image;
}

// The status lights at `ms` (--screenshot-at writes them too): each light's red, green and blue.
std::vector<std::array<int, 3>> lights_at(const std::string& folder, uint32_t ms) {
    char name[48];
    std::snprintf(name, sizeof name, "/screenshot-%08u-lights.png", static_cast<unsigned>(ms));
    PngImage image;
    EXPECT_TRUE(png_file_read_rgb(folder + name, &image)) << "no status lights at " << ms;
    std::vector<std::array<int, 3>> lights;
    for (size_t i = 0; i + 2 < image.pixels.size(); i += 3) {
        lights.push_back({image.pixels[i], image.pixels[i + 1], image.pixels[i + 2]});
    }
    return lights;
}

// The pictures are as the LEDs show them, at the display's brightness: white text is an even
// gray, the work progress a clear red.
struct Census {
    int white = 0;  // text
    int red = 0;    // the work indicator's progress
    int level = 0;  // the sum of every channel
};

Census census(const PngImage& image, int x_from, int x_to) {
    Census c;
    for (int y = 0; y < image.height; ++y) {
        for (int x = x_from; x < x_to && x < image.width; ++x) {
            const uint8_t* p = &image.pixels[(y * image.width + x) * 3];
            const int r = p[0], g = p[1], b = p[2];
            c.level += r + g + b;
            if (std::min({r, g, b}) > 100 && std::max({r, g, b}) - std::min({r, g, b}) < 40) ++c.white;
            if (r > 60 && r > 3 * std::max(g, b)) ++c.red;
        }
    }
    return c;
}

// Whether a log line containing `text` was written at or after `ms` (lines start with the tick).
bool logged_after(const std::string& log, const std::string& text, uint32_t ms) {
    for (const std::string& line : lines_of(log)) {
        if (line.find(text) == std::string::npos) continue;
        if (std::stoul(line) >= ms) return true;
    }
    return false;
}

TEST(KuvoApp, ATwentyFiveMinuteRunFromTheFirstSlot) {
    const std::string folder = fresh_folder("kuvo-run");
    const std::string data = folder + "/data";
    // Without --frames the screenshots land in the working folder: the run's own.
    const std::string frames = folder;
    ASSERT_EQ(run_sim({"--time", "virtual", "--stop-after", "1500", "--data", data}).status, 0);
    // A single 25-minute countdown.
    make_first_slot(data, R"({\"type\":\"SIMPLE\",\"total_time_ms\":1500000})");
    // Set up already: the power-on screen hands over to the switch's application at once.
    std::filesystem::create_directories(data + "/ext/apps_data/power_on");
    std::ofstream(data + "/ext/apps_data/power_on/done.txt") << "done";

    // The mode switch at position 0: the timer application.
    std::string keys = "0:switch 0," + std::to_string(kStartKeyMs) + ":click ok,";
    for (uint32_t step = 0; step < 4; ++step) keys += std::to_string(kShortenMs - 1500 + step * 500) + ":wheel -1,";
    keys += std::to_string(kPauseMs) + ":click start," + std::to_string(kResumeMs) + ":click start," +
            std::to_string(kLeaveMs) + ":click start";
    std::vector<std::string> arguments = {"--time", "virtual", "--stop-after", std::to_string(kLeaveMs + 2000),
                                          "--data", data, "--keys", keys, "--sound", folder + "/sound.wav"};
    for (uint32_t ms : kPictureTimes) {
        arguments.push_back("--screenshot-at");
        arguments.push_back(std::to_string(ms));
    }
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    const SimRun run = run_sim(arguments);
    std::filesystem::current_path(previous);
    ASSERT_EQ(run.status, 0) << run.log;
    EXPECT_NE(run.log.find("Starting Kuvo"), std::string::npos) << run.log;

    // Counting down: the indicator's red progress on the left, the white countdown on the right,
    // and a different picture a minute later.
    const Census early = census(front_at(frames, kEarlyMs), 0, 41);
    EXPECT_GT(early.red, 0) << "the work indicator's progress";
    EXPECT_GT(census(front_at(frames, kEarlyMs), 41, 72).white, 10) << "the countdown";
    const Census later = census(front_at(frames, kLaterMs), 0, 41);
    EXPECT_GT(later.red, early.red) << "progress grows as the run goes on";

    // Paused: the frozen screen is dimmed under the pause sign and its word.
    const PngImage paused = front_at(frames, kPauseMs + 2000);
    const PngImage running = front_at(frames, kPauseMs - 1000);
    EXPECT_GT(census(paused, 0, 72).white, 10) << "\"PAUSED\"";
    EXPECT_LT(census(paused, 0, 12).level, census(running, 0, 12).level) << "the dimmed indicator";

    // The end: the indicator's progress column is gone (confetti may fall there), the end
    // screen's words are white.
    const PngImage end = front_at(frames, kEndMs + 3000);
    EXPECT_LT(census(end, 0, 3).red, census(front_at(frames, kEarlyMs), 0, 3).red);
    EXPECT_GT(census(end, 0, 72).white, 10);

    // The status lights: the work colour (150, 0, 0) at the lights' brightness while working, off
    // while paused and once the run has ended.
    for (uint32_t ms : {kEarlyMs, kLaterMs, kPauseMs - 1000}) {
        const auto lights = lights_at(frames, ms);
        ASSERT_EQ(lights.size(), 3u);
        for (const auto& light : lights) {
            EXPECT_GT(light[0], 0) << ms;
            EXPECT_EQ(light[1], 0) << ms;
            EXPECT_EQ(light[2], 0) << ms;
        }
    }
    for (uint32_t ms : {kPauseMs + 2000, kEndMs + 3000}) {
        for (const auto& light : lights_at(frames, ms)) EXPECT_EQ(light, (std::array<int, 3>{0, 0, 0})) << ms;
    }

    // The speaker played the last three seconds' ticks, the finish and the completion sound.
    const std::string card = data + "/ext/apps_assets/kuvo/sounds/";
    const size_t tick = read_file(card + "countdown_tick.snd").size();
    const size_t completed = read_file(card + "session_completed.snd").size();
    ASSERT_GT(tick, 0u);
    const std::string wav = read_file(folder + "/sound.wav");
    ASSERT_GT(wav.size(), 44u);
    EXPECT_GE(wav.size() - 44, 3 * tick + completed);

    // Leaving the end screen finalizes the run, whose snapshot goes out (refused while the
    // device is not linked to the cloud, which the MQTT service logs).
    EXPECT_TRUE(logged_after(run.log, "Unable to publish", kLeaveMs)) << run.log;
    EXPECT_EQ(run.log.find("!! "), std::string::npos) << run.log;
}

// The status lights of an interval run that goes on by itself: the work colour, then the rest
// colour (10, 150, 5), each at the lights' brightness.
TEST(KuvoApp, TheStatusLightsShowWorkThenRest) {
    const std::string folder = fresh_folder("kuvo-lights");
    const std::string data = folder + "/data";
    ASSERT_EQ(run_sim({"--time", "virtual", "--stop-after", "1500", "--data", data}).status, 0);
    // Two cycles of five minutes' work and five minutes' rest, each interval starting by itself.
    make_first_slot(data, R"({\"type\":\"INTERVAL\",\"interval_work_ms\":300000,\"interval_rest_ms\":300000,)"
                          R"(\"interval_work_cycles_count\":2,\"is_autostart_enabled\":true})");
    std::filesystem::create_directories(data + "/ext/apps_data/power_on");
    std::ofstream(data + "/ext/apps_data/power_on/done.txt") << "done";
    // Ok on "Start", the overview for 2.25 s, then five minutes of work and five of rest.
    constexpr uint32_t kWorkMs = kStartKeyMs + 60000;
    constexpr uint32_t kRestMs = kStartKeyMs + 2250 + 300000 + 60000;
    const std::string keys = "0:switch 0," + std::to_string(kStartKeyMs) + ":click ok";
    // Without --frames the screenshots land in the working folder: the run's own.
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    const SimRun run = run_sim({"--time", "virtual", "--stop-after", std::to_string(kRestMs + 1000), "--data", data,
                                "--keys", keys, "--screenshot-at", std::to_string(kWorkMs), "--screenshot-at",
                                std::to_string(kRestMs)});
    std::filesystem::current_path(previous);
    ASSERT_EQ(run.status, 0) << run.log;
    for (const auto& light : lights_at(folder, kWorkMs)) {
        EXPECT_GT(light[0], 0);
        EXPECT_EQ(light[1], 0);
        EXPECT_EQ(light[2], 0);
    }
    for (const auto& light : lights_at(folder, kRestMs)) {
        EXPECT_GT(light[1], 10 * light[0]) << "green";
        EXPECT_GT(light[1], 10 * light[2]) << "green";
    }
}

}  // namespace
