// Prints what updates cost (a program, not a test):
//
//   - checking a 5 MB bundle on the simulated card: the unpacked bundle's signature, file list and
//     digests (what unpack checks), then the manifest's validation with the stage CRC and digests
//     again (what prepare checks), in host time and device time;
//   - downloading over the USB network: the "fetch" command of the simulated device against
//     tools/update-server through --host-service, 20 MB into a file, over HTTP in virtual and real
//     time and over HTTPS in real time: the device's own figure (the average the fetch client
//     reports), and the host's wall time of the virtual run.
//
//   update_benchmark SIM_BINARY STAGE_BINARY SOURCE_DIR
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>

#include "dexi/core/kernel.h"
#include "dexi/core/record.h"
#include "firmware_test.h"
#include "storage/storage.h"
#include "storage/tests/storage_service.h"
#include "update_bundle/bundle_check.h"
#include "updater/update_config.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

std::string read_host(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string output_of(const std::string& command) {
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char chunk[4096];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
        pclose(pipe);
    }
    return output;
}

void random_file(const fs::path& path, size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string data(size, '\0');
    for (char& c : data) c = static_cast<char>(random());
    std::ofstream(path, std::ios::binary) << data;
}

void copy_to_card(Storage* storage, const fs::path& from, const std::string& to) {
    const std::string data = read_host(from);
    File* file = storage_file_alloc(storage);
    storage_file_open(file, to.c_str(), FSAM_WRITE, FSOM_CREATE_ALWAYS);
    storage_file_write(file, data.data(), data.size());
    storage_file_free(file);
}

void checking_time(const fs::path& unpacked) {
    firmware_test_run([&] {
        Storage* storage = storage_service_start();
        storage_simply_mkdir(storage, "/ext/bench");
        for (const auto& entry : fs::directory_iterator(unpacked)) {
            copy_to_card(storage, entry.path(), "/ext/bench/" + entry.path().filename().string());
        }
        const uint32_t device_start = dexi_get_tick();
        auto start = Clock::now();
        const BundleCheckResult unpack = update_bundle_check_unpacked(storage, "/ext/bench", kUpdateDevelopmentPublicKey);
        const double unpack_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        const uint32_t device_unpack = dexi_get_tick() - device_start;
        start = Clock::now();
        UpdateManifest manifest;
        const UpdateConfigValidation prepare =
            update_config_load(storage, "/ext/bench/update.json", kUpdateDevelopmentPublicKey, &manifest);
        const double prepare_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        std::printf("checking a 5 MB bundle on the card:\n");
        std::printf("  unpack's checks (signature, file list, digests): %s, %.1f ms host, %u ms device\n",
                    bundle_check_result_text(unpack), unpack_ms, unsigned(device_unpack));
        std::printf("  prepare's validation (signature, fields, stage CRC, digests): %s, %.1f ms host\n",
                    update_config_validation_get_error_str(prepare), prepare_ms);
        dexi_record_close(RECORD_STORAGE);
    });
}

void download_rate(const std::string& sim, const std::string& source, const fs::path& folder, const char* time,
                   bool tls) {
    random_file(folder / "big.bin", 20 * 1024 * 1024, 3);
    fs::remove(folder / "server.txt");  // the port of the previous run's server is no answer
    const std::string server = "python3 " + source + "/tools/update-server --folder " + folder.string() +
                               " --port 0 --quiet" + (tls ? " --tls --tls-dir " + (folder / "tls").string() : "") +
                               " > " + (folder / "server.txt").string() + " 2>&1 & echo $!";
    const std::string pid = output_of(server);
    std::string port;
    for (int i = 0; i < 100 && port.empty(); i++) {
        std::smatch match;
        const std::string printed = read_host(folder / "server.txt");
        if (std::regex_search(printed, match, std::regex("127\\.0\\.0\\.1:(\\d+)"))) port = match[1];
        if (port.empty()) output_of("sleep 0.1");
    }
    const fs::path data = folder / (std::string("card_") + time + (tls ? "_tls" : ""));
    const std::string ca = tls ? " --card-file /ext/apps_assets/ca/cacert.pem=" + (folder / "tls" / "ca.crt").string() : "";
    // In real time the command waits for the USB network to come up.
    const std::string wait = std::strcmp(time, "real") == 0 ? "sleep 3; " : "";
    const std::string command = "(" + wait + "printf 'fetch " + (tls ? "https" : "http") +
                                "://10.0.4.21:8070/big.bin /ext/big.bin\\r') | " + sim + ca + " --data " +
                                data.string() + " --time " + time + " --console --stop-after " + std::string(std::strcmp(time, "real") == 0 ? "15000" : "60000") + " --host-service 8070=" +
                                port + " 2>/dev/null";
    const auto start = Clock::now();
    const std::string console = output_of(command);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    output_of("kill " + pid);
    std::smatch match;
    std::string rate = "?";
    // The last progress line: the average over the whole body.
    const std::regex figure("([0-9.]+) kB/s");
    for (auto it = std::sregex_iterator(console.begin(), console.end(), figure);
         it != std::sregex_iterator(); ++it) {
        rate = (*it)[1];
    }
    const bool saved = console.find("File successfully saved") != std::string::npos;
    // In real time the run lasts until its stop time: only the device's figure counts there.
    std::printf("download of 20 MB over the USB network, %s, %s time: %s, device's figure %s kB/s", tls ? "HTTPS" : "HTTP",
                time, saved ? "saved" : "FAILED", rate.c_str());
    if (std::strcmp(time, "virtual") == 0) std::printf(", host run %.1f s", seconds);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: update_benchmark SIM_BINARY STAGE_BINARY SOURCE_DIR\n");
        return 2;
    }
    const std::string sim = argv[1], stage = argv[2], source = argv[3];
    const fs::path folder = fs::temp_directory_path() / ("update_benchmark_" + std::to_string(getpid()));
    fs::create_directories(folder);
    random_file(folder / "orvex_fw.bin", 5 * 1024 * 1024, 7);
    output_of(source + "/tools/make-bundle --unpacked --out " + (folder / "unpacked").string() + " --stage " + stage +
              " --dfu " + (folder / "orvex_fw.bin").string());
    checking_time(folder / "unpacked");
    download_rate(sim, source, folder, "virtual", false);
    download_rate(sim, source, folder, "real", false);
    // HTTPS in real time only: the host's TLS server needs longer to start a 20 MB answer than
    // virtual time waits for a host service (250 ms of host time), and the download times out.
    download_rate(sim, source, folder, "real", true);
    fs::remove_all(folder);
    return 0;
}
