// The settings on the simulated device, driven as the owner drives them: keys from --keys (or the
// input family of the HTTP API) through the settings menu into its entries, and what changed read
// back as a person would: the volume and the time zone with curl, the brightness setting on the
// card, the device switched off, the entry the loader started.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "forward_process.h"
#include "http_client.h"
#include "kernel/exit_status.h"
#include "sim_process.h"

namespace {

// From the greeting to the settings menu's list: the mode switch leaves Settings, Start ends the
// greeting, the switch comes to Settings, Ok passes the title.
constexpr const char* kToMenu = "1000:switch 0, 1500:click start, 2500:switch 4, 3500:click ok";
// Menu positions of the entries (the settings table's order).
constexpr int kSound = 4, kBrightness = 5, kTime = 6, kFirmware = 7, kSystem = 8;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

size_t count_of(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// `steps` single wheel steps from `at_ms` on, 150 ms apart; `at_ms` moves past them. (Each call
// moves the time, so scripts are built one call a statement.)
std::string wheel(int& at_ms, int steps) {
    std::string keys;
    for (int i = 0; i < steps; ++i, at_ms += 150) keys += ", " + std::to_string(at_ms) + ":wheel 1";
    at_ms += 350;
    return keys;
}

std::string click(int& at_ms, const char* button) {
    const std::string key = ", " + std::to_string(at_ms) + ":click " + button;
    at_ms += 700;
    return key;
}

SimRun run_keys(const std::string& keys, int stop_ms, std::vector<std::string> extra = {}) {
    std::vector<std::string> arguments = {"--time", "virtual", "--stop-after", std::to_string(stop_ms), "--data",
                                          fresh_folder("settings"), "--keys", keys};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return run_sim(arguments);
}

// Through the forward, as the device's page does.
class OverHttp {
public:
    explicit OverHttp(ForwardedSim& sim) : url_("http://127.0.0.1:" + std::to_string(sim.port())) {}
    void key(const char* name, int times = 1) {
        for (int i = 0; i < times; ++i) {
            EXPECT_EQ(curl_status("-X POST '" + url_ + "/api/input?key=" + name + "'"), "200") << name;
            usleep(150'000);
        }
        usleep(400'000);
    }
    std::string get(const std::string& path) { return curl(url_ + path); }
    std::string post(const std::string& path) { return curl_status("-X POST '" + url_ + path + "'"); }

private:
    std::string url_;
};

TEST(SettingsOverHttp, SoundAndTimeZoneAreReadBackAndBackReturnsToTheEntry) {
    const std::string folder = fresh_folder("settings-http");
    // Real time: between the requests the device's clock must not run ahead to its stop.
    ForwardedSim sim(ORVEX_SIM_BINARY, {"--data", folder, "--time", "real", "--stop-after", "120000", "--forward", "0:80"});
    ASSERT_NE(sim.port(), 0) << sim.log();
    wait_for_server(sim.port());
    OverHttp device(sim);
    ASSERT_EQ(device.post("/api/audio/volume?volume=42"), "200");
    device.key("start");     // past the greeting
    device.key("settings");  // the mode switch on Settings
    device.key("ok");        // past the title
    device.key("down", kSound);
    device.key("ok");
    // 42 % shows as 45 %: one step up is 50 %, not 47 %.
    device.key("down");
    EXPECT_EQ(device.get("/api/audio/volume"), "{\"volume\":50}\n");

    // Back comes to the menu on Sound: Ok opens Sound again.
    device.key("back");
    device.key("ok");
    sim.read_log();
    EXPECT_EQ(count_of(sim.log(), "Starting Sound settings"), 2u) << sim.log();

    // The zone after "Universal" in the device's own list of today.
    const std::string zones = device.get("/api/time/tzlist");
    const size_t universal = zones.find("\"Universal\"");
    ASSERT_NE(universal, std::string::npos) << zones;
    const size_t name_at = zones.find("\"name\":\"", universal);
    ASSERT_NE(name_at, std::string::npos) << zones;
    const std::string next = zones.substr(name_at + 8, zones.find('"', name_at + 8) - name_at - 8);
    device.key("back");
    device.key("down", kTime - kSound);
    device.key("ok");  // Time settings
    device.key("ok");  // the zone list, on the zone in use
    device.key("down");
    device.key("ok");
    EXPECT_EQ(device.get("/api/time/timezone"), "{\"timezone\":\"" + next + "\"}\n") << zones;
    sim.stop();
}

TEST(SettingsOnTheDevice, ShutDownWithUsbWaitsForTheCableToGo) {
    for (const bool unplugged : {false, true}) {
        int at = 4000;
        std::string keys = kToMenu;
        keys += wheel(at, kSystem);
        for (int i = 0; i < 3; ++i) keys += click(at, "ok");  // System, Power, Shut down
        // The power service looks at USB once a second.
        const int dialog_at = at + 3000;
        std::vector<std::string> extra;
        if (unplugged) extra = {"--power", std::to_string(at + 500) + ":unplug"};
        at = dialog_at;
        keys += click(at, "ok");  // Yes on the dialog, or nothing on the unplug screen
        const SimRun run = run_keys(keys, at + 3000, extra);
        EXPECT_EQ(run.status, unplugged ? kExitStatusPowerOff : kExitStatusStopTime) << unplugged << "\n" << run.log;
    }
}

TEST(SettingsOnTheDevice, ManualBrightnessWithoutTouchingTheLevelKeepsTheShownFifty) {
    int at = 4000;
    std::string keys = kToMenu;
    keys += wheel(at, kBrightness);
    keys += click(at, "ok");  // Brightness settings
    keys += click(at, "ok");  // edit "Mode"
    keys += ", " + std::to_string(at) + ":wheel -1";  // Auto to Manual
    at += 300;
    keys += click(at, "ok");
    const std::string folder = fresh_folder("settings-brightness");
    const SimRun run = run_sim({"--time", "virtual", "--stop-after", std::to_string(at + 1000), "--data", folder, "--keys", keys});
    ASSERT_EQ(run.status, kExitStatusStopTime) << run.log;
    const std::string config = read_file(folder + "/ext/apps_data/brightness_control/config.json");
    EXPECT_TRUE(has(config, "\"mode\":\t\"manual\"")) << config;
    EXPECT_TRUE(has(config, "\"brightness\":\t50")) << config;
}

TEST(SettingsOnTheDevice, DevModeOnListsTheDebugApps) {
    for (const bool dev_mode : {false, true}) {
        int at = 4000;
        std::string keys = kToMenu;
        keys += wheel(at, kSystem);
        keys += click(at, "ok");
        keys += wheel(at, 1);
        keys += click(at, "ok");  // Debug
        if (dev_mode) {
            keys += click(at, "ok");
            keys += wheel(at, 1);
            keys += click(at, "ok");  // "Dev mode" to On
        }
        keys += click(at, "back");
        keys += click(at, "back");
        keys += wheel(at, 4);
        keys += click(at, "ok");  // the last entry of the menu
        keys += click(at, "ok");  // the first debug application
        const SimRun run = run_keys(keys, at + 1500);
        EXPECT_EQ(has(run.log, "Starting Debug app list"), dev_mode) << run.log;
        EXPECT_EQ(has(run.log, "Starting Input Test"), dev_mode) << run.log;
        EXPECT_EQ(has(run.log, "Starting About"), !dev_mode) << run.log;
    }
}

// With no update server a check fails; below 40 % a factory reset is refused. Each says so and
// gives the screen back (the refusal once Back is pressed), where Ok starts the same again.
TEST(SettingsOnTheDevice, AFailedCheckOrARefusedResetIsShownAndTheScreenComesBack) {
    const struct {
        int entry;
        bool reset;
        const char* logged;
        std::vector<std::string> extra;
    } cases[] = {
        {kFirmware, false, "Update check failed", {}},
        {kSystem, true, "Factory reset refused: battery low", {"--usb", "none", "--battery", "20"}},
    };
    for (const auto& c : cases) {
        int at = 4000;
        std::string keys = kToMenu;
        keys += wheel(at, c.entry);
        keys += click(at, "ok");
        for (int round = 0; round < 2; ++round) {
            if (c.reset) {
                keys += wheel(at, 2);     // "Factory reset"
                keys += click(at, "ok");  // its dialog, on "Reset"
            }
            keys += click(at, "ok");
            at += 2500 + 3000 + 500;  // the restart notice of a reset, the result's three seconds
            if (c.reset) keys += click(at, "back");  // the battery result stays until Back
        }
        const SimRun run = run_keys(keys, at + 1000, c.extra);
        EXPECT_EQ(run.status, kExitStatusStopTime) << run.log;
        EXPECT_EQ(count_of(run.log, c.logged), 2u) << c.logged << "\n" << run.log;
        EXPECT_FALSE(has(run.log, "Performing factory reset")) << run.log;
    }
}

// With the battery charged the reset formats "/ext" and restarts into the factory's bundle.
TEST(SettingsOnTheDevice, AFactoryResetRestartsTheDevice) {
    int at = 4000;
    std::string keys = kToMenu;
    keys += wheel(at, kSystem);
    keys += click(at, "ok");
    keys += wheel(at, 2);
    keys += click(at, "ok");
    keys += click(at, "ok");
    const SimRun run = run_keys(keys, at + 6000);
    EXPECT_EQ(run.status, kExitStatusReset) << run.log;
    EXPECT_TRUE(has(run.log, "EMMC was successfully formatted")) << run.log;
}

}  // namespace
