// Prints how fast a gzip tar archive of about 10 MB extracts onto the simulated card (a program,
// not a test), in device time and host time, against the host's own `tar -xzf` of the same archive.
// The tree holds files of mixed content (about 60 % of the bytes survive compression), the way a
// bundle of firmware images and assets does. The extracted tree is compared with the source.
//
// Device time: the card model charges no transfer time and firmware code takes none (the board
// runs in virtual time), so the device-time figure holds only the waits the extraction makes;
// the host time is what the decoder, the tar reader and the storage service cost.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "archive/tar_archive.h"
#include "dexi/core/kernel.h"
#include "dexi/core/record.h"
#include "dexi/core/thread.h"
#include "firmware_test.h"
#include "models/backup_domain.h"
#include "storage/storage.h"
#include "storage/tests/storage_service.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double cpu_seconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

constexpr int kImages = 40;
constexpr int kNotes = 20;

// 40 files of 320 KB in 4 folders, plus small text files: about 10 MB once compressed.
void make_tree(const fs::path& root) {
    std::mt19937 random(11);
    for (int i = 0; i < kImages; ++i) {
        const fs::path file = root / ("part" + std::to_string(i % 4)) / ("image" + std::to_string(i) + ".bin");
        fs::create_directories(file.parent_path());
        std::string data(320 * 1024, '\0');
        for (char& c : data) c = static_cast<char>(random() % 2 == 0 ? random() : "\0\xff\x01\x10"[random() % 4]);
        std::ofstream(file, std::ios::binary) << data;
    }
    for (int i = 0; i < kNotes; ++i) {
        std::ofstream(root / ("notes" + std::to_string(i) + ".txt")) << std::string(2000, static_cast<char>('a' + i));
    }
}

int run(const std::string& command) { return std::system(command.c_str()); }

}  // namespace

int main() {
    const fs::path work = fs::temp_directory_path() / ("archive_benchmark_" + std::to_string(getpid()));
    fs::remove_all(work);
    make_tree(work / "src");
    const fs::path data = work / "data";
    fs::create_directories(data / "bkp");
    fs::create_directories(data / "ext");
    if (run("tar -czf " + (data / "ext" / "bundle.tgz").string() + " -C " + (work / "src").string() + " .") != 0) return 1;
    const double archive_mb = static_cast<double>(fs::file_size(data / "ext" / "bundle.tgz")) / (1024 * 1024);

    // The host's tar, three times; the fastest counts.
    double host_tar_seconds = 1e9;
    double host_tar_cpu = 0;
    for (int round = 0; round < 3; ++round) {
        fs::remove_all(work / "host");
        fs::create_directories(work / "host");
        const double cpu_before = cpu_seconds(RUSAGE_CHILDREN);
        const auto start = Clock::now();
        if (run("tar -xzf " + (data / "ext" / "bundle.tgz").string() + " -C " + (work / "host").string()) != 0) return 1;
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (seconds < host_tar_seconds) {
            host_tar_seconds = seconds;
            host_tar_cpu = cpu_seconds(RUSAGE_CHILDREN) - cpu_before;
        }
    }

    backup_domain_set_folder(data.string());
    FirmwareTestOptions options;
    options.log_level = 2;
    bool extracted = false;
    uint32_t device_ms = 0;
    double device_host_seconds = 0;
    double device_cpu = 0;
    firmware_test_run([&] {
        Storage* storage = storage_service_start();
        TarArchive* archive = tar_archive_alloc(storage);
        const double cpu_before = cpu_seconds(RUSAGE_SELF);
        const uint32_t tick = dexi_get_tick();
        const auto start = Clock::now();
        extracted = tar_archive_open(archive, "/ext/bundle.tgz", TarOpenModeReadAuto) &&
                    tar_archive_unpack_to(archive, "/ext/out", nullptr);
        device_host_seconds = std::chrono::duration<double>(Clock::now() - start).count();
        device_ms = dexi_get_tick() - tick;
        device_cpu = cpu_seconds(RUSAGE_SELF) - cpu_before;
        tar_archive_free(archive);
        dexi_record_close(RECORD_STORAGE);
    }, options);
    const bool same = extracted && run("diff -r " + (work / "src").string() + " " + (data / "ext" / "out").string() + " >/dev/null") == 0;

    std::printf("Extracting a %.1f MB gzip tar archive (%d files):\n", archive_mb, kImages + kNotes);
    std::printf("  onto the simulated card: %7.1f ms device time, %7.1f ms host time (%6.1f MB/s of archive), "
                "host CPU %7.1f ms%s\n",
                static_cast<double>(device_ms), 1000 * device_host_seconds, archive_mb / device_host_seconds,
                1000 * device_cpu, same ? "" : "  (FAILED: the tree differs)");
    std::printf("  host tar -xzf:           %7s    device time, %7.1f ms host time (%6.1f MB/s of archive), "
                "host CPU %7.1f ms\n",
                "-", 1000 * host_tar_seconds, archive_mb / host_tar_seconds, 1000 * host_tar_cpu);
    std::printf("  the simulated card takes %.1f times the host tar's time\n", device_host_seconds / host_tar_seconds);
    fs::remove_all(work);
    return same ? 0 : 1;
}
