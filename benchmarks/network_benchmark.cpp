// Prints TCP throughput from a host program to the device over --forward (a program, not a test):
// the test image's sink on device port 9 reads everything and reports the bytes and the device
// time from first to last byte. In each clock it prints that throughput as a share of the USB
// link's modelled wire rate (480 Mbit/s), the host's wall-clock rate, and the host CPU time per
// megabyte (the simulator's, which holds the device, the link models and the computer's stack, and
// this sender's).
//   network_benchmark [MEGABYTES] [SIMULATOR]
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/sim_launch.h"

namespace {

constexpr double kWireBitsPerSecond = 480e6;
constexpr uint16_t kSinkPort = 9;

struct SinkReport {
    unsigned long long bytes = 0;
    unsigned long device_ms = 0;
    bool ok = false;
};

// Sends `bytes` and closes the sending side; the sink's line says what arrived.
SinkReport send_to_sink(uint16_t port, size_t bytes) {
    SinkReport report;
    const int fd = bench_connect(port);
    if (fd < 0) return report;
    std::vector<char> chunk(64 * 1024);
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 31 + 7);
    size_t sent = 0;
    while (sent < bytes) {
        const size_t want = std::min(chunk.size(), bytes - sent);
        const ssize_t put = send(fd, chunk.data(), want, MSG_NOSIGNAL);
        if (put <= 0) break;
        sent += static_cast<size_t>(put);
    }
    shutdown(fd, SHUT_WR);
    std::string line;
    char buffer[128];
    ssize_t got;
    while ((got = recv(fd, buffer, sizeof buffer, 0)) > 0) line.append(buffer, static_cast<size_t>(got));
    close(fd);
    report.ok = std::sscanf(line.c_str(), "%llu bytes in %lu ms", &report.bytes, &report.device_ms) == 2;
    return report;
}

// The forward answers as soon as the simulator listens, the sink once the device has booted.
bool wait_for_sink(uint16_t port) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
        if (send_to_sink(port, 0).ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

void run(const std::string& binary, const char* clock, size_t megabytes) {
    BenchSim sim(binary, clock, {kSinkPort});
    if (!wait_for_sink(sim.host_port(0))) {
        std::printf("%-8s the device's sink never answered\n", clock);
        return;
    }
    const size_t bytes = megabytes * 1024 * 1024;
    const double sim_cpu = sim.cpu_seconds();
    const double own_cpu = bench_own_cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    const SinkReport report = send_to_sink(sim.host_port(0), bytes);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double sim_cpu_used = sim.cpu_seconds() - sim_cpu;
    const double own_cpu_used = bench_own_cpu_seconds() - own_cpu;
    sim.stop();
    if (!report.ok || report.bytes != bytes) {
        std::printf("%-8s the sink reported %llu of %zu bytes\n", clock, report.bytes, bytes);
        return;
    }
    const double device_seconds = static_cast<double>(report.device_ms) / 1000;
    const double device_mbit = device_seconds > 0 ? static_cast<double>(bytes) * 8 / device_seconds / 1e6 : 0;
    const double mb = static_cast<double>(bytes) / (1024 * 1024);
    std::printf("%-8s %6.1f Mbit/s in device time (%5.1f %% of the 480 Mbit/s wire rate), %6.1f Mbit/s host wall clock, "
                "host CPU %5.1f ms/MB (simulator %5.1f, sender %4.1f)\n",
                clock, device_mbit, 100 * device_mbit * 1e6 / kWireBitsPerSecond, static_cast<double>(bytes) * 8 / wall / 1e6,
                1000 * (sim_cpu_used + own_cpu_used) / mb, 1000 * sim_cpu_used / mb, 1000 * own_cpu_used / mb);
}

}  // namespace

int main(int argc, char** argv) {
    const size_t megabytes = argc > 1 ? static_cast<size_t>(std::atoi(argv[1])) : 32;
    const std::string binary = argc > 2 ? argv[2] : ORVEX_SIM_TEST_BINARY;
    std::printf("TCP from the host to the device's sink over --forward, %zu MB per clock:\n", megabytes);
    run(binary, "real", megabytes);
    run(binary, "virtual", megabytes);
    return 0;
}
