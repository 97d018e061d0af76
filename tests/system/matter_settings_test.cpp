// Smart home settings on the simulated device, opened with --keys, with the co-processor's Matter
// stack and --matter playing the controller: no controller opens straight on the pairing codes,
// whose QR code zbarimg reads as the payload the service got; no Wi-Fi opens the Wi-Fi settings;
// Back while a controller commissions the device does nothing; forgetting all pairings asks
// first, with "Cancel" chosen, and restarts only when "Forget" is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http_client.h"
#include "kernel/exit_status.h"
#include "sim_process.h"

namespace {

constexpr const char* kToSmartHome = "1000:switch 0, 1500:click start, 2500:switch 4, 3500:click ok, 4000:wheel 1, "
                                     "4150:wheel 1, 4600:click ok";
const std::vector<std::string> kOnWifi = {"--wifi-ap", "Home:wpa2:secret123:-50", "--setting",
                                          "wifi.credentials={\"ssid\":\"Home\",\"passphrase\":\"secret123\",\"security\":\"wpa2\"}"};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

size_t count_of(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

struct SmartHomeRun {
    SimRun sim;
    std::string folder;
};

SmartHomeRun run(const std::string& more_keys, int stop_ms, std::vector<std::string> extra, int screenshot_ms = 0) {
    SmartHomeRun result;
    result.folder = fresh_folder("matter-settings");
    std::vector<std::string> arguments = {"--time", "virtual", "--data", result.folder + "/data", "--keys",
                                          std::string(kToSmartHome) + more_keys, "--stop-after", std::to_string(stop_ms)};
    if (screenshot_ms != 0) {
        arguments.insert(arguments.end(), {"--frames", result.folder, "--frames-keep", "1", "--screenshot-at",
                                           std::to_string(screenshot_ms)});
    }
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    result.sim = run_sim(arguments);
    return result;
}

// The text after `key` on its log line.
std::string logged_after(const std::string& log, const std::string& key) {
    const size_t at = log.find(key);
    if (at == std::string::npos) return "";
    const size_t end = log.find_first_of("\r\n", at);
    return log.substr(at + key.size(), end - at - key.size());
}

TEST(MatterSettingsOnTheDevice, NoControllerOpensOnTheCodesAndNoWifiOnTheWifiSettings) {
    const SmartHomeRun codes = run("", 7100, kOnWifi, 7000);
    ASSERT_EQ(codes.sim.status, kExitStatusStopTime) << codes.sim.log;
    const std::string payload = logged_after(codes.sim.log, "[MatterSrv] \033[0mQR code: ");
    ASSERT_FALSE(payload.empty()) << codes.sim.log;
    std::string read = run_command("zbarimg -q --raw '" + codes.folder + "/screenshot-00007000-back.png' 2>/dev/null");
    while (!read.empty() && (read.back() == '\n' || read.back() == '\r')) read.pop_back();
    EXPECT_EQ(read, payload);

    const SmartHomeRun offline = run("", 6000, {});
    EXPECT_TRUE(has(offline.sim.log, "Starting Wifi settings")) << offline.sim.log;
}

TEST(MatterSettingsOnTheDevice, BackWhileCommissioningDoesNothing) {
    std::vector<std::string> extra = kOnWifi;
    extra.insert(extra.end(), {"--matter", "6000:matter-commission ok"});
    const SmartHomeRun commissioned = run(", 6100:click back", 9000, extra);
    EXPECT_TRUE(has(commissioned.sim.log, "Commissioning started")) << commissioned.sim.log;
    EXPECT_TRUE(has(commissioned.sim.log, "Commissioning complete")) << commissioned.sim.log;
    EXPECT_EQ(count_of(commissioned.sim.log, "Starting Settings menu"), 1u) << commissioned.sim.log;
}

TEST(MatterSettingsOnTheDevice, ForgettingAllPairingsIsAskedFirst) {
    std::vector<std::string> extra = kOnWifi;
    extra.insert(extra.end(), {"--matter", "1000:matter-fabrics 1"});
    // "Forget all pairings", then Ok on the dialog as it opens (on "Cancel"), or after a step to "Forget".
    const SmartHomeRun cancelled = run(", 5500:wheel 1, 6000:click ok, 6700:click ok", 9000, extra);
    EXPECT_EQ(cancelled.sim.status, kExitStatusStopTime) << cancelled.sim.log;
    const SmartHomeRun forgotten = run(", 5500:wheel 1, 6000:click ok, 6700:wheel -1, 7200:click ok", 12000, extra);
    EXPECT_EQ(forgotten.sim.status, kExitStatusReset) << forgotten.sim.log;
}

}  // namespace
