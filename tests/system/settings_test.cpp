// The settings on the simulated device, driven as the owner drives them: keys from --keys (or the
// input family of the HTTP API) through the settings menu into its entries, and what changed read
// back as a person would: the volume and the time zone with curl, the brightness setting on the
// card, the device switched off, the entry the loader started.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include <string>
#include <vector>

#include "forward_process.h"
#include "http_client.h"
#include "kernel/exit_status.h"
#include "sim_process.h"
#include "system_settings/system_settings.h"

namespace {

// From the greeting to the settings menu's list: the mode switch leaves Settings, Start ends the
// greeting, the switch comes to Settings, Ok passes the title.
constexpr const char* kToMenu = "1000:switch 0, 1500:click start, 2500:switch 4, 3500:click ok";
// Menu positions of the entries (the settings table's order).
constexpr int kSound = 4, kBrightness = 5, kTime = 6, kFirmware = 7, kSystem = 8, kAbout = 9;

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
// Waits (up to 20 s) until the device's log holds `text` `count` times.
bool log_shows(ForwardedSim& sim, const std::string& text, size_t count = 1) {
    for (int i = 0; i < 100; ++i) {
        sim.read_log();
        if (count_of(sim.log(), text) >= count) return true;
        usleep(200'000);
    }
    return false;
}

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
    // The answer to GET `path` once it is `expected` (a slow device may need a moment), or the last one.
    std::string get_until(const std::string& path, const std::string& expected) {
        std::string answer;
        for (int i = 0; i < 50 && (answer = get(path)) != expected; ++i) usleep(200'000);
        return answer;
    }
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
    ASSERT_TRUE(log_shows(sim, "Starting Power On")) << sim.log();
    device.key("start");     // past the greeting
    ASSERT_TRUE(log_shows(sim, "Starting Kuvo")) << sim.log();
    device.key("settings");  // the mode switch on Settings
    ASSERT_TRUE(log_shows(sim, "Starting Settings menu")) << sim.log();
    device.key("ok");        // past the title
    device.key("down", kSound);
    device.key("ok");
    ASSERT_TRUE(log_shows(sim, "Starting Sound settings")) << sim.log();
    usleep(500'000);
    // 42 % shows as 45 %: one step up is 50 %, not 47 %.
    device.key("down");
    EXPECT_EQ(device.get_until("/api/audio/volume", "{\"volume\":50}\n"), "{\"volume\":50}\n");

    // Back comes to the menu on Sound: Ok opens Sound again.
    device.key("back");
    ASSERT_TRUE(log_shows(sim, "Starting Settings menu", 2)) << sim.log();
    device.key("ok");
    EXPECT_TRUE(log_shows(sim, "Starting Sound settings", 2)) << sim.log();

    // The zone after "Universal" in the device's own list of today.
    const std::string zones = device.get("/api/time/tzlist");
    const size_t universal = zones.find("\"Universal\"");
    ASSERT_NE(universal, std::string::npos) << zones;
    const size_t name_at = zones.find("\"name\":\"", universal);
    ASSERT_NE(name_at, std::string::npos) << zones;
    const std::string next = zones.substr(name_at + 8, zones.find('"', name_at + 8) - name_at - 8);
    usleep(500'000);
    device.key("back");
    ASSERT_TRUE(log_shows(sim, "Starting Settings menu", 3)) << sim.log();
    device.key("down", kTime - kSound);
    device.key("ok");  // Time settings
    ASSERT_TRUE(log_shows(sim, "Starting Time settings")) << sim.log();
    device.key("ok");  // the zone list, on the zone in use
    usleep(1'000'000);
    device.key("down");
    device.key("ok");
    const std::string zone = "{\"timezone\":\"" + next + "\"}\n";
    EXPECT_EQ(device.get_until("/api/time/timezone", zone), zone) << zones;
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

// The Info page names the charger's state as GET /api/status does: a battery the charger finished
// on USB is charged, not discharging.
TEST(SettingsInfoPage, ChargeStateIsTheOneTheApiShows) {
    const struct {
        const char* what;
        bool charging, full;
        const char* shown;
    } cases[] = {
        {"full on USB", false, true, "Charged"},
        {"charging", true, false, "Charging"},
        {"on the battery", false, false, "Discharging"},
    };
    for (const auto& c : cases) {
        PowerInfo info{};
        info.is_charging = c.charging;
        info.is_full_charged = c.full;
        EXPECT_STREQ(system_settings_charge_state_text(&info), c.shown) << c.what;
    }
}

// About's General page scrolls with the wheel as the menus move: a step up goes down the page, a
// step down comes back; at the top a step down leaves the page where it is.
TEST(SettingsOnTheDevice, AboutPageScrollsWithTheWheelAsTheMenusDo) {
    int at = 4000;
    std::string keys = kToMenu;
    keys += wheel(at, kAbout);
    keys += click(at, "ok");  // About
    keys += click(at, "ok");  // General
    const int top = at + 500;
    at = top + 200;
    keys += ", " + std::to_string(at) + ":wheel -1";  // already at the top
    const int still_top = at + 500;
    at = still_top + 200;
    keys += wheel(at, 1);
    const int down = at + 300;
    at = down + 200;
    keys += ", " + std::to_string(at) + ":wheel -1";
    const int back_up = at + 500;
    const std::string folder = fresh_folder("settings-about-scroll");
    std::vector<std::string> arguments = {"--time", "virtual", "--stop-after", std::to_string(back_up + 200), "--data",
                                          folder + "/data", "--frames", folder, "--frames-keep", "1", "--keys", keys};
    for (int shot : {top, still_top, down, back_up}) arguments.insert(arguments.end(), {"--screenshot-at", std::to_string(shot)});
    const SimRun run = run_sim(arguments);
    ASSERT_EQ(run.status, kExitStatusStopTime) << run.log;
    auto back_at = [&](int ms) {
        char name[64];
        std::snprintf(name, sizeof name, "/screenshot-%08d-back.png", ms);
        return read_file(folder + name);
    };
    ASSERT_FALSE(back_at(top).empty());
    EXPECT_EQ(back_at(still_top), back_at(top)) << "a step down at the top moved the page";
    EXPECT_NE(back_at(down), back_at(top)) << "a step up did not scroll the page down";
    EXPECT_EQ(back_at(back_up), back_at(top)) << "a step down did not bring the page back up";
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

// A check whose download fails ends without harm to the device (the check's thread once freed a
// semaphore that the loader's callback was still releasing; these key times met it).
TEST(SettingsOnTheDevice, AFailedUpdateCheckLeavesTheDeviceRunning) {
    const std::string keys = std::string(kToMenu) + ", 4000:wheel 1, 4150:wheel 1, 4300:wheel 1, 4450:wheel 1, "
                             "4600:wheel 1, 4750:wheel 1, 4900:wheel 1, 5400:click ok, 6100:click ok";
    const SimRun run = run_keys(keys, 9000);
    EXPECT_EQ(run.status, kExitStatusStopTime) << run.log;
    EXPECT_TRUE(has(run.log, "Update check failed")) << run.log;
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
