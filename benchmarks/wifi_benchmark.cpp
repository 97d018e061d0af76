// Prints TCP throughput from a host program to the device over Wi-Fi (a program, not a test): the
// device joins the simulated access point at start (its saved network), and the host reaches the
// test image's sink on device port 9 through --wifi-forward. The sink reports the bytes and the
// device time from first to last byte. In each clock it prints that throughput as a share of the
// co-processor link's payload rate (11.25 Mbaud, 10 bits a byte, 1019 payload bytes in each
// 1024-byte frame), the host's wall-clock rate, and the host CPU time per megabyte (the
// simulator's, which holds the device, the link, the radio and the network's slirp, and this
// sender's).
//   wifi_benchmark [MEGABYTES] [SIMULATOR]
#include <arpa/inet.h>
#include <netinet/in.h>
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

constexpr double kLinkPayloadBitsPerSecond = 11.25e6 / 10 * 1019 / 1024 * 8;
constexpr uint16_t kSinkPort = 9;

uint16_t free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

struct SinkReport {
    unsigned long long bytes = 0;
    unsigned long device_ms = 0;
    bool ok = false;
};

SinkReport send_to_sink(uint16_t port, size_t bytes) {
    SinkReport report;
    const int fd = bench_connect(port);
    if (fd < 0) return report;
    timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::vector<char> chunk(64 * 1024);
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 31 + 7);
    size_t sent = 0;
    while (sent < bytes) {
        const ssize_t put = send(fd, chunk.data(), std::min(chunk.size(), bytes - sent), MSG_NOSIGNAL);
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

// The forward answers as soon as the simulator listens, the sink once the device has joined.
bool wait_for_sink(uint16_t port) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
        if (send_to_sink(port, 0).ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

void run(const std::string& binary, const char* clock, size_t megabytes) {
    const uint16_t port = free_port();
    const std::string wifi = "exec \"$0\" \"$@\" --wifi-ap home:wpa2:secret:-50 --wifi-forward " + std::to_string(port) +
                             ":9 --setting 'wifi.credentials={\"ssid\":\"home\",\"passphrase\":\"secret\",\"security\":\"wpa2\"}'";
    BenchSim sim(binary, clock, {}, {"/bin/sh", "-c", wifi});
    if (!wait_for_sink(port)) {
        std::printf("%-8s the device's sink never answered over Wi-Fi\n", clock);
        return;
    }
    const size_t bytes = megabytes * 1024 * 1024;
    const double sim_cpu = sim.cpu_seconds();
    const double own_cpu = bench_own_cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    const SinkReport report = send_to_sink(port, bytes);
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
    std::printf("%-8s %5.2f Mbit/s in device time (%5.1f %% of the link's %.2f Mbit/s payload rate), %6.2f Mbit/s host "
                "wall clock, host CPU %6.1f ms/MB (simulator %6.1f, sender %4.1f)\n",
                clock, device_mbit, 100 * device_mbit * 1e6 / kLinkPayloadBitsPerSecond, kLinkPayloadBitsPerSecond / 1e6,
                static_cast<double>(bytes) * 8 / wall / 1e6, 1000 * (sim_cpu_used + own_cpu_used) / mb,
                1000 * sim_cpu_used / mb, 1000 * own_cpu_used / mb);
}

}  // namespace

int main(int argc, char** argv) {
    const size_t megabytes = argc > 1 ? static_cast<size_t>(std::atoi(argv[1])) : 4;
    const std::string binary = argc > 2 ? argv[2] : ORVEX_SIM_TEST_BINARY;
    std::printf("TCP from the host to the device's sink over Wi-Fi (--wifi-forward), %zu MB per clock:\n", megabytes);
    run(binary, "real", megabytes);
    run(binary, "virtual", megabytes);
    return 0;
}
