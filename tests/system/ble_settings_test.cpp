// Bluetooth settings on the simulated device, opened with --keys and a phone played by --phone:
// pairing mode lights the status lights blinking blue at full brightness and puts them out on
// Back; a phone that pairs shows "Connected" for 3 s, then the menu on the Bluetooth entry, which
// opens on forgetting the phone; with no phone, pairing mode ends after five minutes although the
// service reported its advertising meanwhile.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/exit_status.h"
#include "panel/png_file.h"
#include "sim_process.h"

namespace {

constexpr const char* kToBluetooth = "1000:switch 0, 1500:click start, 2500:switch 4, 3500:click ok, 4000:click ok";

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

size_t count_of(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

long tick_of(const std::string& log, const std::string& part, size_t nth = 0) {
    size_t at = log.find(part);
    for (size_t i = 0; i < nth && at != std::string::npos; ++i) at = log.find(part, at + 1);
    if (at == std::string::npos) return -1;
    const size_t line = log.rfind('\n', at);
    return std::stol(log.substr(line == std::string::npos ? 0 : line + 1));
}

SimRun run(const std::string& folder, const std::string& more_keys, int stop_ms, std::vector<std::string> extra,
           std::vector<int> shots = {}) {
    std::vector<std::string> arguments = {"--time", "virtual", "--data", folder + "/data", "--frames", folder,
                                          "--frames-keep", "1", "--keys", std::string(kToBluetooth) + more_keys,
                                          "--stop-after", std::to_string(stop_ms)};
    for (int at : shots) arguments.insert(arguments.end(), {"--screenshot-at", std::to_string(at)});
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return run_sim(arguments);
}

// The status lights' picture: lit blue pixels, and any lit pixel at all.
struct Lights {
    int blue = 0;
    int lit = 0;
};

Lights lights_at(const std::string& folder, int at_ms) {
    char name[64];
    std::snprintf(name, sizeof name, "/screenshot-%08d-lights.png", at_ms);
    PngImage image;
    Lights lights;
    if (!png_file_read_rgb(folder + name, &image)) return lights;
    for (size_t i = 0; i + 2 < image.pixels.size(); i += 3) {
        const int r = image.pixels[i], g = image.pixels[i + 1], b = image.pixels[i + 2];
        lights.lit += (r | g | b) != 0;
        lights.blue += b > 100 && r < 40 && g < 40;
    }
    return lights;
}

TEST(BleSettingsOnTheDevice, PairingBlinksTheLightsBlueAndBackPutsThemOut) {
    const std::string folder = fresh_folder("ble-lights");
    // The blink is on half the time: pictures a quarter of a second apart catch it on.
    const SimRun sim = run(folder, ", 7000:click back", 8500, {}, {5000, 5250, 5500, 5750, 8000});
    ASSERT_EQ(sim.status, kExitStatusStopTime) << sim.log;
    int blue = 0;
    for (int at : {5000, 5250, 5500, 5750}) blue += lights_at(folder, at).blue;
    EXPECT_GT(blue, 0);
    EXPECT_EQ(lights_at(folder, 8000).lit, 0);
    EXPECT_TRUE(has(sim.log, "Starting Settings menu")) << sim.log;
}

TEST(BleSettingsOnTheDevice, APhonePairingShowsConnectedThenTheMenuOnBluetooth) {
    const std::string folder = fresh_folder("ble-pair");
    const SimRun sim = run(folder, ", 11000:click ok", 12500, {"--phone", "6000:phone-pair"});
    ASSERT_EQ(sim.status, kExitStatusStopTime) << sim.log;
    const long paired = tick_of(sim.log, "Phone paired");
    const long menu = tick_of(sim.log, "Starting Settings menu", 1);
    ASSERT_GE(paired, 0) << sim.log;
    EXPECT_GE(menu - paired, 3000) << sim.log;
    EXPECT_LT(menu - paired, 3500) << sim.log;
    // Ok on the entry the menu came back on opens Bluetooth again, now on forgetting the phone.
    EXPECT_EQ(count_of(sim.log, "Starting Ble settings"), 2u) << sim.log;
    EXPECT_EQ(count_of(sim.log, "Pairing mode"), 1u) << sim.log;
}

TEST(BleSettingsOnTheDevice, PairingModeEndsAfterFiveMinutes) {
    const std::string folder = fresh_folder("ble-timeout");
    const SimRun sim = run(folder, "", 310000, {});
    const long started = tick_of(sim.log, "[BleSettings] \033[0mPairing mode");
    const long over = tick_of(sim.log, "Pairing time is over");
    ASSERT_GE(started, 0) << sim.log;
    ASSERT_GE(over, 0) << sim.log;
    EXPECT_GE(over - started, 300000);
    EXPECT_LT(over - started, 301000);
}

}  // namespace
