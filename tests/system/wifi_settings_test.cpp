// Wi-Fi settings on the simulated device, opened with --keys: with no network saved, the screen
// that says how to connect one, whose QR code zbarimg reads as the help page's address; with a
// saved network, "Connected" in cyan, "Offline" in red while the access point is gone, and still
// "Offline" (never "not configured") once the service gave up on it for a while.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http_client.h"
#include "kernel/exit_status.h"
#include "panel/png_file.h"
#include "sim_process.h"

namespace {

// The greeting passed, the settings menu's list, one wheel step to Wi-Fi, Ok.
constexpr const char* kToWifiSettings = "1000:switch 0, 1500:click start, 2500:switch 4, 3500:click ok, 4000:wheel 1, 4500:click ok";
constexpr const char* kHome = "Home:wpa2:secret123:-50";
constexpr const char* kSaved = "wifi.credentials={\"ssid\":\"Home\",\"passphrase\":\"secret123\",\"security\":\"wpa2\"}";

struct Shots {
    SimRun run;
    std::string folder;
};

Shots shoot(const std::vector<std::string>& extra, const std::vector<int>& at_ms) {
    Shots shots;
    shots.folder = fresh_folder("wifi-settings");
    std::vector<std::string> arguments = {"--time", "virtual", "--data", shots.folder + "/data", "--frames", shots.folder,
                                          "--frames-keep", "1", "--keys", kToWifiSettings, "--stop-after",
                                          std::to_string(at_ms.back() + 100)};
    for (int at : at_ms) arguments.insert(arguments.end(), {"--screenshot-at", std::to_string(at)});
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    shots.run = run_sim(arguments);
    return shots;
}

std::string picture(const Shots& shots, int at_ms, const char* kind) {
    char name[64];
    std::snprintf(name, sizeof name, "/screenshot-%08d-%s.png", at_ms, kind);
    return shots.folder + name;
}

// What zbarimg reads on the back display's picture (empty when it finds no code).
std::string qr_on_back(const Shots& shots, int at_ms) {
    std::string text = run_command("zbarimg -q --raw '" + picture(shots, at_ms, "back") + "' 2>/dev/null");
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// Pixels of the front picture in the state's colour: cyan (blue and green, no red) or red.
int front_pixels(const Shots& shots, int at_ms, bool cyan) {
    PngImage image;
    if (!png_file_read_rgb(picture(shots, at_ms, "front"), &image)) return -1;
    int count = 0;
    for (size_t i = 0; i + 2 < image.pixels.size(); i += 3) {
        const int r = image.pixels[i], g = image.pixels[i + 1], b = image.pixels[i + 2];
        count += cyan ? (b > 100 && g > 60 && r < 40) : (r > 100 && g < 40 && b < 60);
    }
    return count;
}

TEST(WifiSettingsOnTheDevice, WithoutANetworkTheQrCodeIsTheHelpPage) {
    const struct {
        std::vector<std::string> extra;
        const char* address;
    } cases[] = {
        {{}, "https://help.orvex.test/wifi"},
        {{"--setting", "wifi_settings.help_url=https://support.example.test/wifi?from=device"},
         "https://support.example.test/wifi?from=device"},
    };
    for (const auto& c : cases) {
        const Shots shots = shoot(c.extra, {6000});
        ASSERT_EQ(shots.run.status, kExitStatusStopTime) << shots.run.log;
        EXPECT_EQ(qr_on_back(shots, 6000), c.address) << shots.run.log;
    }
}

TEST(WifiSettingsOnTheDevice, ConnectedInCyanOfflineInRedAndASavedNetworkStaysOffline) {
    // The access point goes at 9 s; the service gives the link up 60 s later and tries again.
    const std::vector<int> at = {8000, 12000, 80000};
    const Shots shots = shoot({"--wifi-ap", kHome, "--setting", kSaved, "--wifi-events", "9000:ap-down Home"}, at);
    ASSERT_EQ(shots.run.status, kExitStatusStopTime) << shots.run.log;
    EXPECT_GT(front_pixels(shots, 8000, true), 20);
    EXPECT_EQ(front_pixels(shots, 8000, false), 0);
    for (int when : {12000, 80000}) {
        EXPECT_GT(front_pixels(shots, when, false), 20) << when;
        EXPECT_EQ(front_pixels(shots, when, true), 0) << when;
        EXPECT_EQ(qr_on_back(shots, when), "") << when;  // never the how-to-connect screen
    }
}

}  // namespace
