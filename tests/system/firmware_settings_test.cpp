// Firmware settings on the simulated device against tools/update-server on the host (the
// computer on the USB cable): a check that finds a newer version opens its dialog, the menu then
// marks the entry and opens it on that dialog, and an install whose bundle does not verify ends in
// "Download failed" and gives the screen back.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "host_server.h"
#include "kernel/exit_status.h"
#include "sim_process.h"

namespace {

const std::string kTools = ORVEX_SOURCE_DIR "/tools/";
constexpr const char* kHostPort = "8070";

size_t count_of(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

TEST(FirmwareSettingsOnTheDevice, AnOfferedUpdateOpensItsDialogAndABadBundleFailsItsDownload) {
    const std::string folder = fresh_folder("firmware-settings");
    std::ofstream(folder + "/bundle.tar", std::ios::binary) << std::string(4096, 'x');  // signed by nobody
    HostServer server({"python3", kTools + "update-server", "--folder", folder, "--port", "0", "--quiet", "--offer",
                       "9.9.9=bundle.tar", "--base-url", std::string("http://10.0.4.21:") + kHostPort});
    ASSERT_NE(server.port(), 0);
    // The menu, seven steps to Firmware, Ok; Check; Back twice (to the dialog's predecessor, then
    // the menu); Ok opens Firmware again; Install.
    const std::string keys = "1000:switch 0, 1500:click start, 2500:switch 4, 3500:click ok, 4000:wheel 1, 4150:wheel 1, "
                             "4300:wheel 1, 4450:wheel 1, 4600:wheel 1, 4750:wheel 1, 4900:wheel 1, 5500:click ok, "
                             "6200:click ok, 9000:click back, 9700:click back, 10700:click ok, 12000:click ok";
    const SimRun run = run_sim({"--time", "virtual", "--stop-after", "30000", "--data", folder + "/data", "--keys", keys,
                                "--host-service", std::string(kHostPort) + "=" + std::to_string(server.port()),
                                "--setting", std::string("updater.check_url=http://10.0.4.21:") + kHostPort + "/directory.json"});
    EXPECT_EQ(run.status, kExitStatusStopTime) << run.log;
    EXPECT_EQ(count_of(run.log, "Update available: 9.9.9"), 2u) << run.log;
    EXPECT_EQ(count_of(run.log, "Starting Settings Firmware"), 2u) << run.log;
    EXPECT_EQ(count_of(run.log, "Result: Download failed"), 1u) << run.log;
}

}  // namespace
