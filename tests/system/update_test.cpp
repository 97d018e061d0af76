// Updates on the simulated board, end to end: bundles made and signed by tools/make-bundle, served
// by tools/update-server through the computer on the USB cable, installed from the console or the
// HTTP API, the boot path starting the stage program and the stage writing the data folder's
// flash slot. Refusals (tampered bundles, invalid manifests, failed downloads, pointer problems)
// and power cuts leave a bootable device.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "forward_process.h"
#include "host_server.h"
#include "http_client.h"
#include "sim_process.h"

namespace {

const std::string kTools = ORVEX_SOURCE_DIR "/tools/";
const std::string kTamper = ORVEX_SOURCE_DIR "/tests/system/bundle_tamper.py";
constexpr const char* kHostPort = "8070";  // the update server's port as the device sees it
constexpr uint64_t kApiUploadMax = 100ull * 1024 * 1024;

bool exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A bundle folder with a small firmware image and a resource archive beside the bundles.
struct BundleParts {
    std::string folder;
    std::string firmware;   // the image the stage writes into the flash slot
    std::string resources;  // a tar with "notes/hello.txt"
};

BundleParts bundle_parts(const std::string& name, const std::string& firmware_image = "") {
    BundleParts parts;
    parts.folder = fresh_folder(name);
    parts.firmware = firmware_image;
    if (parts.firmware.empty()) {
        parts.firmware = parts.folder + "/orvex_fw.bin";
        write_text(parts.firmware, "the next firmware image\n");
    }
    run_command("mkdir -p " + parts.folder + "/res/notes && printf 'hello from the bundle\\n' > " + parts.folder +
                "/res/notes/hello.txt && tar -C " + parts.folder + "/res -cf " + parts.folder + "/resources.tar notes");
    parts.resources = parts.folder + "/resources.tar";
    return parts;
}

// Builds a bundle; `options` are more make-bundle options. Gives its SHA-256.
std::string make_bundle(const BundleParts& parts, const std::string& out, const std::string& options = "") {
    const std::string printed = run_command(kTools + "make-bundle --out " + out + " --stage " ORVEX_STAGE_BINARY
                                            " --dfu " + parts.firmware + " --resources " + parts.resources + " " +
                                            options);
    return printed.substr(0, 64);
}

std::vector<std::string> virtual_run(const std::string& data, const std::string& stop_after_ms) {
    return {"--data", data, "--time", "virtual", "--console", "--stop-after", stop_after_ms};
}

// A card that booted once, so files can be put on it from the host.
std::string prepared_card(const std::string& name) {
    const std::string data = fresh_folder(name);
    run_sim({"--data", data, "--time", "virtual", "--stop-after", "500"});
    return data;
}

SimRun install_tar(const std::string& data, const std::string& bundle) {
    run_command("cp " + bundle + " " + data + "/ext/b.tar");
    return run_sim(virtual_run(data, "20000"), "update install_tar /ext/b.tar\r");
}

// After a reset into update mode, the boot that runs the stage (or refuses to), and the one after.
SimRun boot(const std::string& data, const std::string& stop_after_ms = "2000") {
    return run_sim({"--data", data, "--time", "virtual", "--stop-after", stop_after_ms});
}

TEST(UpdateBundle, OnlyASignedUntouchedBundleForThisBoardIsPrepared) {
    const BundleParts parts = bundle_parts("bundle_parts");
    const std::string good = parts.folder + "/good.tar";
    make_bundle(parts, good);
    run_command("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + parts.folder + "/other.pem");
    const std::string refused_before_prepare = "Update unpack TAR failed: SHA256 checksum verification failed";
    const std::string refused_manifest = "Update preparation failed: Failed to validate manifest";
    struct Case {
        const char* what;
        std::string make_options;  // for a bundle made anew
        std::string tamper;        // bundle_tamper.py arguments on the good bundle
        std::string expected;
    };
    const Case cases[] = {
        {"a changed byte of the stage", "", "flip orvex_stage", refused_before_prepare},
        {"a changed byte of the firmware", "", "flip orvex_fw.bin", refused_before_prepare},
        {"a changed byte of the resources", "", "flip resources.tar", refused_before_prepare},
        {"a manifest changed after signing", "", "manifest", refused_before_prepare},
        {"no signature", "", "drop update.json.sig", refused_before_prepare},
        {"a file the manifest does not list", "", "add extra.bin", refused_before_prepare},
        {"signed by another key", "--key " + parts.folder + "/other.pem", "", refused_before_prepare},
        {"manifest format 2", "--format-version 2", "", refused_manifest},
        {"another board's target", "--target 3", "", refused_manifest},
        {"a wrong stage CRC", "--stage-crc32 305419896", "", refused_manifest},
    };
    const std::string data = prepared_card("bundle_refusals");
    for (const Case& c : cases) {
        const std::string bundle = parts.folder + "/case.tar";
        if (!c.tamper.empty()) {
            run_command("python3 " + kTamper + " " + good + " " + bundle + " " + c.tamper);
        } else {
            make_bundle(parts, bundle, c.make_options);
        }
        const SimRun run = install_tar(data, bundle);
        EXPECT_EQ(run.status, 0) << c.what << "\n" << run.console;
        EXPECT_NE(run.console.find(c.expected), std::string::npos) << c.what << "\n" << run.console;
        EXPECT_FALSE(exists(data + "/ext/.sys_update.txt")) << c.what << ": a pointer file was written";
    }
    const SimRun accepted = install_tar(data, good);
    EXPECT_EQ(accepted.status, 3) << accepted.console << accepted.log;
    EXPECT_NE(accepted.console.find("Update preparation successful, rebooting..."), std::string::npos);
}

TEST(UpdateInstall, FromTheUpdateServerThroughTheStageIntoTheFlashSlot) {
    const BundleParts parts = bundle_parts("install_parts", ORVEX_SIM_BINARY);
    make_bundle(parts, parts.folder + "/bundle.tar");
    HostServer server({"python3", kTools + "update-server", "--folder", parts.folder, "--port", "0", "--quiet"});
    ASSERT_NE(server.port(), 0);
    const std::string data = fresh_folder("install_web");
    const std::string service = std::string(kHostPort) + "=" + std::to_string(server.port());
    std::vector<std::string> arguments = virtual_run(data, "60000");
    arguments.insert(arguments.end(), {"--host-service", service});
    const SimRun install =
        run_sim(arguments, std::string("update install_web http://10.0.4.21:") + kHostPort + "/bundle.tar\r");
    ASSERT_EQ(install.status, 3) << install.console << install.log;
    EXPECT_NE(install.console.find("Update preparation successful, rebooting..."), std::string::npos);

    const SimRun stage = boot(data);
    EXPECT_EQ(stage.status, 3) << stage.log;
    EXPECT_NE(stage.log.find("[UpdateStage] Update installed, resetting"), std::string::npos) << stage.log;
    EXPECT_EQ(read_file(data + "/flash/orvex_sim"), read_file(ORVEX_SIM_BINARY));
    EXPECT_EQ(read_file(data + "/ext/notes/hello.txt"), "hello from the bundle\n");
    EXPECT_FALSE(exists(data + "/ext/.sys_update.txt"));
    EXPECT_FALSE(exists(data + "/ext/.update_session.json"));

    // The launcher runs the flash slot: the installed image boots normally.
    const SimRun after = run_sim_image(data + "/flash/orvex_sim", {"--data", data, "--time", "virtual", "--stop-after", "2000"},
                                       "");
    EXPECT_EQ(after.status, 0) << after.log;
    EXPECT_EQ(after.log.find("UpdateStage"), std::string::npos);
}

TEST(UpdateDownload, OnlyAWholeAnswerOf200IsADownloadAndAFailedOneLeavesNoFile) {
    const BundleParts parts = bundle_parts("download_parts");
    make_bundle(parts, parts.folder + "/bundle.tar");
    struct Case {
        const char* fault;
        const char* detail;  // what the log says of it
    } cases[] = {{"404", "HTTP status 404"}, {"cut", "Body cut short"}, {"stall", "Inactivity timeout"}};
    for (const Case& c : cases) {
        HostServer server({"python3", kTools + "update-server", "--folder", parts.folder, "--port", "0", "--quiet",
                           "--fault", std::string("/bundle.tar=") + c.fault, "--stall-seconds", "30"});
        ASSERT_NE(server.port(), 0);
        const std::string data = fresh_folder(std::string("download_") + c.fault);
        std::vector<std::string> arguments = virtual_run(data, "30000");
        arguments.insert(arguments.end(), {"--host-service", std::string(kHostPort) + "=" + std::to_string(server.port())});
        const SimRun run =
            run_sim(arguments, std::string("update install_web http://10.0.4.21:") + kHostPort + "/bundle.tar\r");
        EXPECT_EQ(run.status, 0) << c.fault << "\n" << run.console;
        EXPECT_NE(run.console.find("Download failed: Failed to download update bundle"), std::string::npos)
            << c.fault << "\n" << run.console;
        // The updater's summary names the cause on the same line.
        EXPECT_NE(run.log.find("into /ext/update/bundle.tar: " + std::string(c.detail)), std::string::npos)
            << c.fault << "\n" << run.log;
        EXPECT_FALSE(exists(data + "/ext/update/bundle.tar")) << c.fault << ": the failed download left its file";
    }
}

TEST(UpdateSession, BatteryRuleAllowsFortyPercentAndRefusesThirtyNine) {
    const struct {
        const char* battery;
        const char* answer;
    } cases[] = {{"39", "Update not allowed: Battery level too low"}, {"40", "Update preparation failed: Manifest not found"}};
    for (const auto& c : cases) {
        std::vector<std::string> arguments = virtual_run(fresh_folder("battery"), "5000");
        arguments.insert(arguments.end(), {"--usb", "none", "--battery", c.battery});
        const SimRun run = run_sim(arguments, "update install /ext/none.json\r");
        EXPECT_NE(run.console.find(c.answer), std::string::npos) << c.battery << "%\n" << run.console;
    }
}

// A good bundle prepared and applied; the next boot is in update mode.
std::string card_in_update_mode(const std::string& name) {
    const BundleParts parts = bundle_parts(name + "_parts");
    make_bundle(parts, parts.folder + "/good.tar");
    const std::string data = prepared_card(name);
    const SimRun prepared = install_tar(data, parts.folder + "/good.tar");
    EXPECT_EQ(prepared.status, 3) << prepared.console;
    return data;
}

TEST(UpdateBoot, APointerTheBootPathCannotTrustBootsTheFirmware) {
    const struct {
        const char* what;
        std::string pointer;  // "" keeps the written one; the manifest is rewritten for "unsigned"
        bool unsigned_manifest;
        const char* reason;
    } cases[] = {
        {"an empty pointer", "", false, "no usable pointer file"},
        {"a pointer of 256 bytes", "/ext/" + std::string(251, 'a'), false, "no usable pointer file"},
        {"a pointer to an unsigned manifest", "/ext/evil/update.json", true, "manifest signature invalid"},
    };
    for (const auto& c : cases) {
        const std::string data = card_in_update_mode("pointer");
        write_text(data + "/ext/.sys_update.txt", c.pointer);
        if (c.unsigned_manifest) {
            run_command("mkdir -p " + data + "/ext/evil && cp " + data + "/ext/update/staging/* " + data + "/ext/evil/ && "
                        "sed -i 's/\"update_name\"/\"other\"/' " + data + "/ext/evil/update.json");
        }
        const SimRun refused = boot(data);
        EXPECT_EQ(refused.status, 3) << c.what << "\n" << refused.log;
        EXPECT_NE(refused.log.find(std::string("Update not started: ") + c.reason), std::string::npos)
            << c.what << "\n" << refused.log;
        EXPECT_FALSE(exists(data + "/flash/orvex_sim")) << c.what;
        const SimRun normal = boot(data);
        EXPECT_EQ(normal.status, 0) << c.what << "\n" << normal.log;
    }
}

TEST(UpdateBoot, APowerCutAtEachWriteOfTheStageLeavesTheOldOrTheNewImage) {
    const std::string expected = "the next firmware image\n";
    for (int write = 1; write <= 4; write++) {
        const std::string data = card_in_update_mode("stage_cut");
        const SimRun cut = run_sim({"--data", data, "--time", "virtual", "--stop-after", "2000", "--stage-power-cut",
                                    std::to_string(write)});
        EXPECT_EQ(cut.status, 5) << "write " << write << "\n" << cut.log;
        const std::string slot = read_file(data + "/flash/orvex_sim");
        EXPECT_TRUE(slot.empty() || slot == expected) << "write " << write << ": a half-written flash slot";
        // The boot mode went back to Normal before the stage ran: the firmware boots.
        const SimRun next = boot(data);
        EXPECT_EQ(next.status, 0) << "write " << write << "\n" << next.log;
    }
}

// The device's eMMC writes up to the reset of a prepared installation: the largest N whose power
// cut still strikes (found by halving; runs in virtual time are short and the same every time).
int writes_of_prepare(const std::string& tar) {
    int low = 1, high = 4096;
    while (low < high) {
        const int middle = (low + high + 1) / 2;
        const std::string data = prepared_card("prepare_count");
        run_command("cp " + tar + " " + data + "/ext/b.tar");
        std::vector<std::string> arguments = virtual_run(data, "20000");
        arguments.insert(arguments.end(), {"--emmc-power-cut", std::to_string(middle)});
        const SimRun run = run_sim(arguments, "update install_tar /ext/b.tar\r");
        if (run.status == 5) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    return low;
}

TEST(UpdateBoot, APowerCutAtEachOfTheLastWritesOfPrepareLeavesABootableDevice) {
    const BundleParts parts = bundle_parts("prepare_cut_parts");
    const std::string tar = parts.folder + "/good.tar";
    make_bundle(parts, tar);
    const int last = writes_of_prepare(tar);
    ASSERT_GT(last, 4);
    for (int write = last - 3; write <= last; write++) {
        const std::string data = prepared_card("prepare_cut");
        run_command("cp " + tar + " " + data + "/ext/b.tar");
        std::vector<std::string> arguments = virtual_run(data, "20000");
        arguments.insert(arguments.end(), {"--emmc-power-cut", std::to_string(write)});
        const SimRun cut = run_sim(arguments, "update install_tar /ext/b.tar\r");
        EXPECT_EQ(cut.status, 5) << "write " << write;
        // The boot mode is set only after the last write: the firmware boots, untouched.
        const SimRun next = boot(data);
        EXPECT_EQ(next.status, 0) << "write " << write << "\n" << next.log;
        EXPECT_FALSE(exists(data + "/flash/orvex_sim")) << "write " << write;
    }
}

TEST(UpdateFactoryReset, WipesTheCardAndReinstallsTheSignedRecoveryBundle) {
    const std::string data = prepared_card("factory_reset");
    write_text(data + "/ext/owner.txt", "the owner's file");
    const SimRun reset = run_sim(virtual_run(data, "20000"), "sysctl debug 1\rfactory_reset\ry");
    ASSERT_EQ(reset.status, 3) << reset.console;
    EXPECT_NE(reset.console.find("Preparation for the installation is complete, device will reboot..."),
              std::string::npos)
        << reset.console;
    EXPECT_FALSE(exists(data + "/ext/owner.txt"));
    const SimRun stage = boot(data);
    EXPECT_EQ(stage.status, 3) << stage.log;
    EXPECT_NE(stage.log.find("[UpdateStage] Update installed, resetting"), std::string::npos) << stage.log;
    EXPECT_EQ(boot(data).status, 0);
}

// The device with its web server forwarded and the update server as a host service.
struct ApiScene {
    std::string data;
    std::string url;  // of the forward to port 80
};

std::vector<std::string> api_arguments(const std::string& data, int server_port, const std::string& time) {
    return {"--data", data, "--time", time, "--stop-after", "300000", "--forward", "0:80", "--host-service",
            std::string(kHostPort) + "=" + std::to_string(server_port), "--setting",
            std::string("updater.check_url=http://10.0.4.21:") + kHostPort + "/directory.json"};
}

// Status code of a raw request that announces `length` body bytes and sends `sent` of them.
std::string raw_upload(uint16_t port, uint64_t length, size_t sent) {
    const int fd = connect_local(port, 5000);
    if (fd < 0) return "no connection";
    const std::string head = "POST /api/update HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                             std::to_string(length) + "\r\n\r\n";
    send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    const std::string body(sent, 'x');
    send(fd, body.data(), body.size(), MSG_NOSIGNAL);
    std::string answer = sent < length && length < kApiUploadMax ? "" : read_until(fd, "\r\n", 5000);
    close(fd);
    return answer.size() >= 12 ? answer.substr(9, 3) : answer;
}

TEST(UpdateApi, AnUploadIsRefusedWhenEmptyOrTooLargeAndACutOneLeavesNoBundle) {
    const BundleParts parts = bundle_parts("upload_parts");
    make_bundle(parts, parts.folder + "/good.tar");
    const std::string data = fresh_folder("upload");
    // Real time: device time must not run on while the host pauses between requests.
    ForwardedSim sim(ORVEX_SIM_BINARY, {"--data", data, "--stop-after", "120000", "--forward", "0:80"});
    ASSERT_NE(sim.port(), 0) << sim.log();
    wait_for_server(sim.port());
    const std::string base = "http://127.0.0.1:" + std::to_string(sim.port());
    EXPECT_EQ(curl_status("-X POST --data-binary @/dev/null " + base + "/api/update"), "400");
    EXPECT_EQ(raw_upload(sim.port(), kApiUploadMax + 1, 0), "413");
    raw_upload(sim.port(), 100000, 50000);  // the client goes away halfway
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(exists(data + "/ext/update/bundle.tar")) << "the cut upload left its bundle";
    const std::string accepted = curl("-X POST --data-binary @" + parts.folder + "/good.tar " + base + "/api/update");
    EXPECT_NE(accepted.find("Update accepted. System will reboot."), std::string::npos) << accepted << sim.log();
    for (int i = 0; i < 100 && sim.running(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(sim.status(), 3) << sim.log();
}

TEST(UpdateApi, ARefusedUploadAnswersWithTheReasonItWasRefused) {
    const BundleParts parts = bundle_parts("refused_upload_parts");
    const std::string good = parts.folder + "/good.tar";
    make_bundle(parts, good);
    const struct {
        const char* what;
        std::string tamper;        // bundle_tamper.py arguments on the good bundle
        std::string make_options;  // else a bundle made anew
        const char* reason;
    } cases[] = {
        {"no signature", "drop update.json.sig", "", "Update bundle refused: manifest signature missing"},
        {"a manifest changed after signing", "manifest", "", "Update bundle refused: manifest signature invalid"},
        {"a changed byte of the firmware", "flip orvex_fw.bin", "", "Update bundle refused: file digest mismatch"},
        {"a file the manifest does not list", "add extra.bin", "",
         "Update bundle refused: file not listed in the manifest"},
        {"another board's target", "", "--target 3", "Failed to validate manifest: Target mismatch"},
    };
    const std::string data = fresh_folder("refused_upload");
    ForwardedSim sim(ORVEX_SIM_BINARY, {"--data", data, "--stop-after", "120000", "--forward", "0:80"});
    ASSERT_NE(sim.port(), 0) << sim.log();
    wait_for_server(sim.port());
    const std::string base = "http://127.0.0.1:" + std::to_string(sim.port());
    for (const auto& c : cases) {
        const std::string bundle = parts.folder + "/case.tar";
        if (!c.tamper.empty()) {
            run_command("python3 " + kTamper + " " + good + " " + bundle + " " + c.tamper);
        } else {
            make_bundle(parts, bundle, c.make_options);
        }
        const std::string upload = "-X POST --data-binary @" + bundle + " " + base + "/api/update";
        const std::string answer = curl(upload + " -w ' HTTP %{http_code}'");
        EXPECT_NE(answer.find(" HTTP 400"), std::string::npos) << c.what << ": " << answer;
        EXPECT_NE(answer.find(c.reason), std::string::npos) << c.what << ": " << answer;
        const std::string status = curl(base + "/api/update/status");
        EXPECT_NE(status.find(c.reason), std::string::npos) << c.what << ": " << status;
        EXPECT_FALSE(exists(data + "/ext/.sys_update.txt")) << c.what << ": a pointer file was written";
    }
    EXPECT_TRUE(sim.running()) << sim.log();
}

// Polls the status until `text` appears in it (about 20 s at most).
std::string status_with(const std::string& base, const std::string& text) {
    std::string status;
    for (int i = 0; i < 200; i++) {
        status = curl(base + "/api/update/status");
        if (status.find(text) != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return status;
}

TEST(UpdateApi, ACheckOffersTheNewerVersionAndCurlInstallsIt) {
    const BundleParts parts = bundle_parts("offer_parts");
    make_bundle(parts, parts.folder + "/bundle.tar");
    HostServer server({"python3", kTools + "update-server", "--folder", parts.folder, "--port", "0", "--quiet", "--offer",
                       "9.9.9=bundle.tar", "--changelog", "Faster focus", "--base-url",
                       std::string("http://10.0.4.21:") + kHostPort});
    ASSERT_NE(server.port(), 0);
    const std::string data = fresh_folder("offer");
    ForwardedSim sim(ORVEX_SIM_BINARY, api_arguments(data, server.port(), "virtual"));
    ASSERT_NE(sim.port(), 0) << sim.log();
    wait_for_server(sim.port());
    const std::string base = "http://127.0.0.1:" + std::to_string(sim.port());
    EXPECT_EQ(curl_status("-X POST " + base + "/api/update/check"), "200");
    const std::string status = status_with(base, "\"available\"");
    EXPECT_NE(status.find("\"available_version\":\t\"9.9.9\""), std::string::npos) << status;
    EXPECT_NE(curl(base + "/api/update/changelog?version=1.0").find("Version mismatch"), std::string::npos);
    EXPECT_NE(curl(base + "/api/update/changelog?version=9.9.9").find("Faster focus"), std::string::npos);
    EXPECT_EQ(curl_status("-X POST '" + base + "/api/update/install?version=9.9.9'"), "200");
    for (int i = 0; i < 200 && sim.running(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(sim.status(), 3) << sim.log();
    const SimRun stage = boot(data);
    EXPECT_NE(stage.log.find("[UpdateStage] Update installed, resetting"), std::string::npos) << stage.log;
    EXPECT_EQ(read_file(data + "/flash/orvex_sim"), "the next firmware image\n");
}

TEST(UpdateApi, WhileADownloadRunsTheServiceAnswersHoldsTheSessionAndAborts) {
    const BundleParts parts = bundle_parts("stall_parts");
    make_bundle(parts, parts.folder + "/bundle.tar");
    HostServer server({"python3", kTools + "update-server", "--folder", parts.folder, "--port", "0", "--quiet", "--offer",
                       "9.9.9=bundle.tar", "--base-url", std::string("http://10.0.4.21:") + kHostPort, "--fault",
                       "/bundle.tar=slow"});
    ASSERT_NE(server.port(), 0);
    // Real time, and a server that sends 1 KB every half second: the download runs while the test acts.
    const std::string data = fresh_folder("stall");
    ForwardedSim sim(ORVEX_SIM_BINARY, api_arguments(data, server.port(), "real"));
    ASSERT_NE(sim.port(), 0) << sim.log();
    wait_for_server(sim.port());
    const std::string base = "http://127.0.0.1:" + std::to_string(sim.port());
    ASSERT_EQ(curl_status("-X POST " + base + "/api/update/check"), "200");
    status_with(base, "\"available\"");
    ASSERT_EQ(curl_status("-X POST '" + base + "/api/update/install?version=9.9.9'"), "200");
    status_with(base, "\"action\":\t\"download\"");
    // The download holds the session, not the service: a check is answered while it still runs.
    EXPECT_EQ(curl_status("-X POST " + base + "/api/update/check"), "200");
    const std::string during = curl(base + "/api/update/status");
    EXPECT_NE(during.find("\"action\":\t\"download\""), std::string::npos) << during;
    EXPECT_EQ(during.find("\"action_done\""), std::string::npos) << during;
    const std::string busy = curl("-X POST --data-binary @" + parts.folder + "/bundle.tar " + base + "/api/update");
    EXPECT_NE(busy.find("Operation already in progress"), std::string::npos) << busy;
    EXPECT_EQ(curl_status("-X POST " + base + "/api/update/abort_download"), "200");
    const std::string aborted = status_with(base, "\"download_abort\"");
    EXPECT_NE(aborted.find("\"download_abort\""), std::string::npos) << aborted << sim.log();
    EXPECT_FALSE(exists(data + "/ext/update/bundle.tar"));
}

// A network (radio) image whose header holds version b0.2.16.0.3.0.9, in the form the
// co-processor's boot loader takes.
std::string radio_image(const std::string& folder) {
    std::vector<char> image(30000);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 13 + i / 97);
    const char version[] = {9, 0, 16, 2};  // build, security, minor, major
    const char ext[] = {3, 0, 0, 0x0b};    // patch, customer id, ROM id, chip id
    std::copy(std::begin(version), std::end(version), image.begin() + 12);
    std::copy(std::begin(ext), std::end(ext), image.begin() + 44);
    const std::string path = folder + "/radio.rps";
    std::ofstream(path, std::ios::binary).write(image.data(), static_cast<std::streamsize>(image.size()));
    return path;
}

// A bundle with the firmware and a radio image, posted to the API: the stage keeps the image, and
// the new firmware's first start uploads it; a boot loader that refuses it leaves the old
// firmware, as does an image that changed on the card after the stage kept it. Either way the
// pending image is gone and a later start uploads nothing.
TEST(UpdateApi, AnInstalledBundlesRadioImageReachesTheCoprocessorAtTheFirstStart) {
    // A small main image keeps the card small; the build's own image plays the new firmware.
    const BundleParts parts = bundle_parts("radio_parts");
    make_bundle(parts, parts.folder + "/bundle.tar", "--sil-radio-fw " + radio_image(parts.folder));
    const struct {
        const char* faults;  // of the co-processor's boot loader at the first start
        bool corrupt;        // the kept image changes on the card before the first start
        const char* logged;
        const char* version;
    } cases[] = {
        {"", false, "Co-processor update complete", "b0.2.16.0.3.0.9"},
        {"0:refuse on", false,
         "Co-processor update failed (network.rps); the co-processor keeps its previous firmware", "b0.2.14.0.5.0.21"},
        {"", true, "Co-processor image network.rps is missing or does not match its digest", "b0.2.14.0.5.0.21"},
    };
    for (const auto& c : cases) {
        const std::string data = fresh_folder("radio_install");
        {
            ForwardedSim sim(ORVEX_SIM_BINARY, {"--data", data, "--time", "virtual", "--stop-after", "120000", "--forward", "0:80"});
            ASSERT_NE(sim.port(), 0) << sim.log();
            wait_for_server(sim.port());
            const std::string base = "http://127.0.0.1:" + std::to_string(sim.port());
            const std::string accepted = curl("-X POST --data-binary @" + parts.folder + "/bundle.tar " + base + "/api/update");
            EXPECT_NE(accepted.find("Update accepted. System will reboot."), std::string::npos) << accepted << sim.log();
            for (int i = 0; i < 100 && sim.running(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ASSERT_EQ(sim.status(), 3) << sim.log();
        }
        const SimRun stage = boot(data);
        EXPECT_NE(stage.log.find("[UpdateStage] Co-processor image network.rps kept"), std::string::npos) << stage.log;
        EXPECT_EQ(read_file(data + "/ext/update/coprocessor/network.rps"), read_file(parts.folder + "/radio.rps"));
        if (c.corrupt) run_command("printf 'x' | dd of=" + data + "/ext/update/coprocessor/network.rps bs=1 seek=100 conv=notrunc 2>/dev/null");

        std::vector<std::string> arguments = {"--data", data, "--time", "virtual", "--console", "--stop-after", "60000"};
        if (*c.faults) arguments.insert(arguments.end(), {"--boot-loader-faults", c.faults});
        const SimRun first = run_sim(arguments, "sl_cli\rdevice_info\r");
        EXPECT_EQ(first.status, 0) << c.faults << "\n" << first.log;
        EXPECT_NE(first.log.find(c.logged), std::string::npos) << c.faults << "\n" << first.log;
        EXPECT_NE(first.console.find(std::string("sl_nwp_firmware               : ") + c.version), std::string::npos)
            << c.faults << "\n" << first.console;
        EXPECT_FALSE(exists(data + "/ext/update/coprocessor")) << c.faults << ": the pending image stayed";

        const SimRun later = run_sim({"--data", data, "--time", "virtual", "--stop-after", "5000"});
        EXPECT_EQ(later.status, 0) << later.log;
        EXPECT_EQ(later.log.find("Uploading co-processor image"), std::string::npos) << c.faults << "\n" << later.log;
    }
}

// The update server as the vendor's would be: HTTPS (TLS 1.3) with a certificate of its own CA,
// which the card trusts as its CA bundle.
struct TlsUpdateServer {
    std::string folder;
    HostServer server;
    std::string ca;
    TlsUpdateServer(const std::string& bundles, const std::string& base_url)
        : folder(fresh_folder("update_tls")),
          server({"python3", kTools + "update-server", "--folder", bundles, "--port", "0", "--quiet", "--offer",
                  "9.9.9=bundle.tar", "--base-url", base_url, "--tls", "--tls-dir", folder}),
          ca(folder + "/ca.crt") {}
};

TEST(UpdateOverWifi, AnHttpsCheckOffersTheNewerVersionAndCurlInstallsIt) {
    const BundleParts parts = bundle_parts("wifi_parts");
    make_bundle(parts, parts.folder + "/bundle.tar");
    TlsUpdateServer updates(parts.folder, std::string("https://10.0.2.2:") + kHostPort);
    ASSERT_NE(updates.server.port(), 0);
    const std::string data = fresh_folder("wifi_update");
    // Over Wi-Fi the host is a remote client: the owner has opened the API to the network.
    write_text(parts.folder + "/access.json", "{\"access_mode\":1}");
    // The device joins the open network "Home" it knows and is reached over it (the computer on the
    // USB cable only carries an unused console forward).
    ForwardedSim sim(ORVEX_SIM_BINARY,
                     {"--data", data, "--stop-after", "120000", "--forward", "0:23", "--wifi-ap",
                      "Home:open::-40", "--setting", "wifi.credentials={\"ssid\":\"Home\",\"passphrase\":\"\",\"security\":\"open\"}",
                      "--wifi-forward", "0:80", "--host-service",
                      std::string(kHostPort) + "=" + std::to_string(updates.server.port()), "--card-file",
                      "/ext/apps_assets/ca/cacert.pem=" + updates.ca, "--card-file",
                      "/ext/apps_data/web_server/access.json=" + parts.folder + "/access.json", "--setting",
                      std::string("updater.check_url=https://10.0.2.2:") + kHostPort + "/directory.json"});
    ASSERT_NE(sim.port(), 0) << sim.log();
    const std::string marker = "over Wi-Fi 127.0.0.1:";
    for (int i = 0; i < 100 && sim.log().find(marker) == std::string::npos; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        sim.read_log();
    }
    const size_t at = sim.log().find(marker);
    ASSERT_NE(at, std::string::npos) << sim.log();
    const uint16_t wifi_port = uint16_t(std::stoi(sim.log().substr(at + marker.size())));
    wait_for_server(wifi_port);
    const std::string base = "http://127.0.0.1:" + std::to_string(wifi_port);
    std::string status;
    for (int attempt = 0; attempt < 10 && status.find("\"available\"") == std::string::npos; attempt++) {
        curl("-X POST " + base + "/api/update/check");  // the Wi-Fi may still be joining at first
        status = status_with(base, "\"stop\"");
        if (status.find("\"available\"") == std::string::npos) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    EXPECT_NE(status.find("\"available_version\":\t\"9.9.9\""), std::string::npos) << status << sim.log();
    EXPECT_EQ(curl_status("-X POST '" + base + "/api/update/install?version=9.9.9'"), "200");
    for (int i = 0; i < 200 && sim.running(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(sim.status(), 3) << sim.log();
    const SimRun stage = boot(data);
    EXPECT_NE(stage.log.find("[UpdateStage] Update installed, resetting"), std::string::npos) << stage.log;
    EXPECT_EQ(read_file(data + "/flash/orvex_sim"), "the next firmware image\n");
}

// A check (over HTTPS, in real time) of the directory at the computer on the USB cable: its
// status once it ended.
std::string https_check(const std::string& name, int server_port, const std::string& ca_file, bool install = false) {
    const std::string data = fresh_folder(name);
    std::vector<std::string> arguments = api_arguments(data, server_port, "real");
    arguments.back() = std::string("updater.check_url=https://10.0.4.21:") + kHostPort + "/directory.json";
    if (!ca_file.empty()) arguments.insert(arguments.end(), {"--card-file", "/ext/apps_assets/ca/cacert.pem=" + ca_file});
    ForwardedSim sim(ORVEX_SIM_BINARY, arguments);
    if (sim.port() == 0) return "no forward: " + sim.log();
    wait_for_server(sim.port());
    const std::string base = "http://127.0.0.1:" + std::to_string(sim.port());
    std::string status;
    for (int attempt = 0; attempt < 10; attempt++) {
        curl("-X POST " + base + "/api/update/check");
        status = status_with(base, "\"stop\"");
        if (status.find("\"available\"") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the USB network may still come up
    }
    if (install && curl_status("-X POST '" + base + "/api/update/install?version=9.9.9'") == "200") {
        for (int i = 0; i < 200 && sim.running(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        status += "\nstatus " + std::to_string(sim.status()) + "\n" + read_file(data + "/ext/.sys_update.txt");
    }
    return status;
}

TEST(UpdateDownload, OverHttpsOnlyTheTrustedAuthorityIsTakenAndItsBundleInstalls) {
    const BundleParts parts = bundle_parts("tls_refused_parts");
    make_bundle(parts, parts.folder + "/bundle.tar");
    TlsUpdateServer updates(parts.folder, std::string("https://10.0.4.21:") + kHostPort);
    ASSERT_NE(updates.server.port(), 0);
    // The factory's CA bundle does not hold the server's authority: the check fails.
    const std::string refused = https_check("tls_refused", updates.server.port(), "");
    EXPECT_NE(refused.find("\"failure\""), std::string::npos) << refused;
    // With the server's CA as the card's bundle the same check finds the offer, and it installs.
    const std::string trusted = https_check("tls_trusted", updates.server.port(), updates.ca, true);
    EXPECT_NE(trusted.find("\"available_version\":\t\"9.9.9\""), std::string::npos) << trusted;
    EXPECT_NE(trusted.find("status 3\n/ext/update/staging/update.json"), std::string::npos) << trusted;
}

}  // namespace
