// Drawing on the device from the USB computer in virtual time: curl through --forward posts a
// text, a built-in image and a countdown; the front display's pictures (--frames, named by device
// milliseconds) show the drawing, the countdown moving each second and the text leaving with its
// lifetime; Back from --keys ends the canvas and the timer application returns. The brightness
// endpoint answers beside it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <string>

#include "forward_process.h"
#include "http_client.h"
#include "panel/png_file.h"
#include "sim_process.h"

namespace {

constexpr uint64_t kBackAtMs = 1200000;

// The front pictures by device millisecond.
std::map<uint64_t, std::string> front_frames(const std::string& folder) {
    std::map<uint64_t, std::string> frames;
    const std::regex name("front-([0-9]+)\\.png");
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::smatch match;
        const std::string file = entry.path().filename().string();
        if (std::regex_match(file, match, name)) frames[std::stoull(match[1])] = entry.path().string();
    }
    return frames;
}

// The picture the front showed at device time `ms`.
PngImage front_at(const std::map<uint64_t, std::string>& frames, uint64_t ms) {
    PngImage image;
    auto it = frames.upper_bound(ms);
    if (it == frames.begin()) return image;
    png_file_read_rgb(std::prev(it)->second, &image);
    return image;
}

// Lit pixels in columns [from, to).
int lit(const PngImage& image, int from, int to) {
    int count = 0;
    for (int y = 0; y < image.height; y++) {
        for (int x = from; x < to && x < image.width; x++) {
            const uint8_t* p = &image.pixels[size_t(y * image.width + x) * 3];
            count += (p[0] | p[1] | p[2]) != 0;
        }
    }
    return count;
}

// Which pixels of columns [from, to) are lit, row by row (the brightness may change meanwhile).
std::vector<bool> columns(const PngImage& image, int from, int to) {
    std::vector<bool> mask;
    for (int y = 0; y < image.height; y++) {
        for (int x = from; x < to; x++) {
            const uint8_t* p = &image.pixels[size_t(y * image.width + x) * 3];
            mask.push_back((p[0] | p[1] | p[2]) != 0);
        }
    }
    return mask;
}

// The device tick of the first log line holding `text`, or 0.
uint64_t tick_of(const std::string& log, const std::string& text) {
    const size_t at = log.find(text);
    if (at == std::string::npos) return 0;
    const size_t line = log.rfind('\n', at);
    return std::stoull(log.substr(line == std::string::npos ? 0 : line + 1));
}

TEST(CanvasThroughForward, ATextAnImageAndACountdownShowUntilBackEndsTheCanvas) {
    const std::string folder = fresh_folder("canvas_draw");
    const std::string frames = folder + "/frames";
    ForwardedSim sim(ORVEX_SIM_BINARY, {"--data", folder + "/data", "--time", "virtual", "--stop-after", "1500000",
                                        "--keys", "1000:click start, " + std::to_string(kBackAtMs) + ":click back",
                                        "--frames", frames, "--frames-keep", "20000", "--forward", "0:80"});
    ASSERT_NE(sim.port(), 0) << sim.log();
    const std::string url = "http://127.0.0.1:" + std::to_string(sim.port());
    wait_for_server(sim.port());

    // The countdown counts to ten minutes after the device's boot.
    const std::string status = curl(url + "/api/status/system");
    std::smatch boot;
    ASSERT_TRUE(std::regex_search(status, boot, std::regex("\"boot_time\":([0-9]+)"))) << status;
    const std::string target = std::to_string(std::stoull(boot[1]) + 3600);
    const std::string drawing = R"({"app_id":"rehearsal","elements":[)"
        R"({"id":"hi","type":"text","text":"HI","font":"small","x":0,"y":2,"timeout":20},)"
        R"({"id":"pause","type":"image","builtin_image":"kuvo/pause_5x5","align":"center","x":14,"y":8},)"
        R"({"id":"left","type":"countdown","timestamp":")" + target +
        R"(","direction":"time_left","show_hours":"always","align":"mid_right","x":72,"y":8}]})";
    EXPECT_EQ(curl("-X POST -H 'Content-Type: application/json' -d '" + drawing + "' " + url + "/api/display/draw"),
              "{\"result\":\"OK\"}\n");

    // Brightness beside it.
    EXPECT_EQ(curl_status("-X POST '" + url + "/api/display/brightness?value=101'"), "400");
    EXPECT_EQ(curl_status("-X POST '" + url + "/api/display/brightness?value=40'"), "200");
    EXPECT_EQ(curl(url + "/api/display/brightness"), "{\"value\":\"40\"}\n");
    EXPECT_EQ(curl_status("-X POST '" + url + "/api/display/brightness?value=auto'"), "200");
    EXPECT_EQ(curl(url + "/api/display/brightness"), "{\"value\":\"auto\"}\n");

    // Until the device has passed Back and the desktop's application has come back.
    for (int i = 0; i < 240; i++) {
        const auto shown = front_frames(frames);
        if (!shown.empty() && shown.rbegin()->first > kBackAtMs + 2000) break;
        usleep(250 * 1000);
    }
    sim.stop();
    const std::string& log = sim.log();
    const uint64_t started = tick_of(log, "[Canvas] \x1b[0mCanvas started");
    ASSERT_GT(started, 0u) << log;
    const auto shown = front_frames(frames);
    const PngImage first = front_at(shown, started + 500);
    ASSERT_GT(first.width, 0);
    EXPECT_GT(lit(first, 0, 10), 0) << "the text";
    EXPECT_GT(lit(first, 11, 18), 0) << "the image";
    EXPECT_GT(lit(first, 36, 72), 0) << "the countdown";
    // The countdown moves each second; the rest stays.
    for (uint64_t second = 1; second <= 3; second++) {
        const PngImage before = front_at(shown, started + second * 1000 - 400);
        const PngImage after = front_at(shown, started + second * 1000 + 600);
        EXPECT_NE(columns(before, 36, 72), columns(after, 36, 72)) << "second " << second;
        EXPECT_EQ(columns(before, 0, 18), columns(after, 0, 18)) << "second " << second;
    }
    // The text goes after its 20 seconds, the image stays.
    EXPECT_GT(lit(front_at(shown, started + 19500), 0, 10), 0);
    EXPECT_EQ(lit(front_at(shown, started + 21000), 0, 10), 0);
    EXPECT_GT(lit(front_at(shown, started + 21000), 11, 18), 0);
    // Back ends the canvas; the timer application of the switch position returns.
    const uint64_t ended = tick_of(log, "Canvas ended");
    EXPECT_GE(ended, kBackAtMs);
    EXPECT_LT(ended, kBackAtMs + 500);
    const size_t after_end = log.find("Canvas ended");
    EXPECT_NE(log.find("Starting Kuvo", after_end), std::string::npos) << log.substr(after_end);
}

// A picture the program uploaded through the assets family is drawn by its path.
TEST(CanvasThroughForward, AnUploadedPictureIsDrawnByItsPath) {
    const std::string folder = fresh_folder("canvas_upload");
    const std::string frames = folder + "/frames";
    ForwardedSim sim(ORVEX_SIM_BINARY, {"--data", folder + "/data", "--time", "virtual", "--stop-after", "600000",
                                        "--keys", "1000:click start", "--frames", frames, "--frames-keep", "20000",
                                        "--forward", "0:80"});
    ASSERT_NE(sim.port(), 0) << sim.log();
    const std::string url = "http://127.0.0.1:" + std::to_string(sim.port());
    wait_for_server(sim.port());
    const std::string picture = std::string(ORVEX_ASSET_BUNDLE_DIR) + "/apps_assets/kuvo/images/pause_5x5.bin";
    ASSERT_TRUE(std::filesystem::exists(picture)) << picture;
    EXPECT_EQ(curl("-X POST --data-binary @" + picture + " '" + url + "/api/assets/upload?app_id=rehearsal&file=sign.bin'"),
              "{\"result\":\"OK\"}\n");
    const std::string drawing = R"({"app_id":"rehearsal","elements":[)"
        R"({"id":"sign","type":"image","path":"sign.bin","align":"center","x":36,"y":8}]})";
    EXPECT_EQ(curl("-X POST -d '" + drawing + "' " + url + "/api/display/draw"), "{\"result\":\"OK\"}\n");
    uint64_t started = 0;
    for (int i = 0; i < 120 && started == 0; i++) {
        sim.read_log();
        started = tick_of(sim.log(), "[Canvas] \x1b[0mCanvas started");
        usleep(250 * 1000);
    }
    ASSERT_GT(started, 0u) << sim.log();
    // The drawing stands still once shown: the first pictures after the start show it.
    for (int i = 0; i < 40; i++) {
        const auto shown = front_frames(frames);
        if (!shown.empty() && shown.rbegin()->first > started + 300) break;
        usleep(250 * 1000);
    }
    sim.stop();
    const PngImage shown = front_at(front_frames(frames), started + 1000);
    ASSERT_GT(shown.width, 0);
    EXPECT_GT(lit(shown, 33, 39), 4) << "the uploaded picture is not at the centre";
    EXPECT_EQ(lit(shown, 0, 30) + lit(shown, 42, 72), 0) << "nothing else is drawn";
}

}  // namespace
