// Account settings on the simulated device, opened with --keys: without Wi-Fi the Wi-Fi settings
// open instead; against the stand-in cloud (tools/cloud) the code the cloud issued is shown, the
// phone links it, the screen follows to the linked account with its short e-mail, and the Unlink
// dialog opens on "Cancel", so Ok alone unlinks nothing. Real time: the cloud answers at the
// host's pace.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "account_settings/account_settings.h"
#include "forward_process.h"
#include "sim_process.h"
#include "standin_cloud.h"

namespace {

constexpr const char* kToAccount = "1000:switch 0, 1500:click start, 2500:switch 4, 3500:click ok, 4000:wheel 1, "
                                   "4150:wheel 1, 4300:wheel 1, 4800:click ok";
const std::vector<std::string> kOnWifi = {"--wifi-ap", "Home:wpa2:secret123:-50", "--setting",
                                          "wifi.credentials={\"ssid\":\"Home\",\"passphrase\":\"secret123\",\"security\":\"wpa2\"}"};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool log_shows(ForwardedSim& sim, const std::string& text, int timeout_ms) {
    for (int waited = 0; waited < timeout_ms; waited += 100) {
        sim.read_log();
        if (has(sim.log(), text)) return true;
        usleep(100'000);
    }
    return false;
}

TEST(AccountSettings, TheShortEmailKeepsTheFirstCharacterAndTheDomain) {
    const struct {
        const char* email;
        const char* shown;
    } cases[] = {{"jane@example.test", "j...@example.test"}, {"a@b", "a...@b"}, {"x@y@z", "x...@y@z"},
                 {"no-at-sign", ""}, {"", ""}};
    for (const auto& c : cases) EXPECT_EQ(account_settings_get_short_email(c.email), c.shown) << c.email;
}

TEST(AccountSettingsOnTheDevice, WithoutWifiTheWifiSettingsOpen) {
    const SimRun run = run_sim({"--time", "virtual", "--stop-after", "6500", "--data", fresh_folder("account-no-wifi"),
                                "--keys", kToAccount});
    EXPECT_TRUE(has(run.log, "Starting Account settings")) << run.log;
    EXPECT_TRUE(has(run.log, "Starting Wifi settings")) << run.log;
}

TEST(AccountSettingsOnTheDevice, TheCloudsCodeLinksTheAccountAndUnlinkOpensOnCancel) {
    const std::string folder = fresh_folder("account-link");
    StandinCloud cloud(folder + "/cloud");
    ASSERT_FALSE(cloud.plain_options.empty()) << cloud.output();
    // "Get pairing code" at 6 s; once linked, Ok to the menu, Ok to the dialog, Ok on its choice.
    std::vector<std::string> arguments = {"--data", folder + "/device", "--time", "real", "--forward", "0:80",
                                          "--stop-after", "60000", "--keys",
                                          std::string(kToAccount) + ", 6000:click ok, 16000:click ok, 16700:click ok, 17400:click ok"};
    arguments.insert(arguments.end(), kOnWifi.begin(), kOnWifi.end());
    arguments.insert(arguments.end(), cloud.plain_options.begin(), cloud.plain_options.end());
    ForwardedSim sim(ORVEX_SIM_BINARY, arguments);
    ASSERT_NE(sim.port(), 0) << sim.log();
    const std::string otp = cloud.wait_for("otp " + standin_cloud::kSerial + " ", 15000);
    ASSERT_FALSE(otp.empty()) << cloud.output() << sim.log();
    ASSERT_TRUE(log_shows(sim, "[AccountSettings] \033[0mCode shown", 5000)) << sim.log();
    cloud.send("phone link " + otp.substr(otp.rfind(' ') + 1) + " jane@example.test");
    EXPECT_TRUE(log_shows(sim, "Linked as j...@example.test", 10000)) << sim.log() << cloud.output();
    ASSERT_TRUE(log_shows(sim, "Unlink asked", 15000)) << sim.log();
    usleep(1'500'000);  // past Ok on the dialog as it opened
    sim.read_log();
    EXPECT_FALSE(has(sim.log(), "Unlinking")) << sim.log();
    EXPECT_TRUE(has(sim.log(), "Linked as j...@example.test")) << sim.log();
    sim.stop();
}

}  // namespace
