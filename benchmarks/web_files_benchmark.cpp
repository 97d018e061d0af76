// Prints the throughput of the storage family over --forward (a program, not a test): a host
// client uploads a file with POST /api/storage/write and downloads it with GET /api/storage/read,
// in both clocks. Device time comes from the device's log: an empty upload before and after each
// transfer marks its start and end with the log line's tick. Each figure is also given as a share
// of the USB link's modelled wire rate (480 Mbit/s), with the host wall-clock rate and the host CPU
// time per megabyte (the simulator's and this client's).
//   web_files_benchmark [MEGABYTES] [SIMULATOR]
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/sim_launch.h"

namespace {

constexpr double kWireBitsPerSecond = 480e6;

bool send_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t put = send(fd, data, size, MSG_NOSIGNAL);
        if (put <= 0) return false;
        data += put;
        size -= static_cast<size_t>(put);
    }
    return true;
}

// One request on a new connection; the bytes of the reply's body (the whole reply is read until
// the device closes or the announced length is in).
struct Reply {
    int status = 0;
    size_t body_bytes = 0;
};

Reply exchange(uint16_t port, const std::string& head, size_t body_bytes) {
    Reply reply;
    const int fd = bench_connect(port);
    if (fd < 0) return reply;
    // A transfer that stops moving is reported, not waited for without end.
    timeval timeout{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    send_all(fd, head.data(), head.size());
    std::vector<char> chunk(64 * 1024);
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 31 + 7);
    for (size_t sent = 0; sent < body_bytes;) {
        const size_t want = std::min(chunk.size(), body_bytes - sent);
        if (!send_all(fd, chunk.data(), want)) break;
        sent += want;
    }
    std::string head_in;
    size_t length = 0;
    size_t body = 0;
    bool in_body = false;
    ssize_t got;
    while ((got = recv(fd, chunk.data(), chunk.size(), 0)) > 0) {
        if (in_body) {
            body += static_cast<size_t>(got);
        } else {
            head_in.append(chunk.data(), static_cast<size_t>(got));
            const size_t end = head_in.find("\r\n\r\n");
            if (end == std::string::npos) continue;
            // Skip an interim 100 Continue.
            if (head_in.rfind("HTTP/1.1 100", 0) == 0) {
                head_in.erase(0, end + 4);
                if (head_in.find("\r\n\r\n") == std::string::npos) continue;
            }
            const size_t final_end = head_in.find("\r\n\r\n");
            reply.status = std::atoi(head_in.c_str() + 9);
            const size_t at = head_in.find("Content-Length: ");
            length = at != std::string::npos ? std::stoul(head_in.substr(at + 16)) : 0;
            body = head_in.size() - final_end - 4;
            in_body = true;
        }
        if (in_body && body >= length) break;
    }
    close(fd);
    reply.body_bytes = body;
    return reply;
}

std::string request_head(const char* method, const std::string& target, size_t length) {
    return std::string(method) + " /api/storage/" + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
           std::to_string(length) + "\r\n\r\n";
}

// The device tick of the log line that the empty upload to /ext/bench/<name> wrote.
long mark(uint16_t port, const std::string& log_path, const std::string& name) {
    exchange(port, request_head("POST", "write?path=/ext/bench/" + name, 0), 0);
    const std::string needle = "path = /ext/bench/" + name;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::ifstream log(log_path);
        std::string line;
        while (std::getline(log, line)) {
            if (line.find(needle) != std::string::npos) return std::atol(line.c_str());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

void print_figure(const char* clock, const char* what, size_t bytes, long device_ms, double wall, double cpu) {
    const double megabytes = static_cast<double>(bytes) / 1e6;
    const double device_mbit = device_ms > 0 ? static_cast<double>(bytes) * 8 / (static_cast<double>(device_ms) / 1000) / 1e6 : 0;
    std::printf("%-8s %-9s %7.1f Mbit/s in device time (%5.2f %% of the wire rate), %7.1f Mbit/s host wall clock, "
                "%6.3f host CPU s per MB\n",
                clock, what, device_mbit, 100 * device_mbit * 1e6 / kWireBitsPerSecond, static_cast<double>(bytes) * 8 / wall / 1e6,
                cpu / megabytes);
}

void run(const std::string& binary, const char* clock, size_t megabytes) {
    BenchSim sim(binary, clock, {80});
    const std::string log_path =
        (std::filesystem::temp_directory_path() / ("orvex_bench_" + std::to_string(getpid())) / "log.txt").string();
    const uint16_t port = sim.host_port(0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (exchange(port, "GET /api/version HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 0).status != 200) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::printf("%-8s the device's web server never answered\n", clock);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const size_t bytes = megabytes * 1000 * 1000;
    const long before_upload = mark(port, log_path, "m1");
    double cpu = sim.cpu_seconds() + bench_own_cpu_seconds();
    auto start = std::chrono::steady_clock::now();
    const Reply upload = exchange(port, request_head("POST", "write?path=/ext/bench/data.bin", bytes), bytes);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double cpu_used = sim.cpu_seconds() + bench_own_cpu_seconds() - cpu;
    const long after_upload = mark(port, log_path, "m2");
    if (upload.status != 200) {
        std::printf("%-8s the upload was answered with %d\n", clock, upload.status);
        return;
    }
    print_figure(clock, "upload", bytes, after_upload - before_upload, wall, cpu_used);

    cpu = sim.cpu_seconds() + bench_own_cpu_seconds();
    start = std::chrono::steady_clock::now();
    const Reply download = exchange(port, request_head("GET", "read?path=/ext/bench/data.bin", 0), 0);
    wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu_used = sim.cpu_seconds() + bench_own_cpu_seconds() - cpu;
    const long after_download = mark(port, log_path, "m3");
    if (download.status != 200 || download.body_bytes != bytes) {
        std::printf("%-8s the download gave %d with %zu of %zu bytes\n", clock, download.status, download.body_bytes, bytes);
        return;
    }
    print_figure(clock, "download", bytes, after_download - after_upload, wall, cpu_used);
}

}  // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IONBF, 0);
    const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 20;
    const std::string binary = argc > 2 ? argv[2] : ORVEX_SIM_BINARY;
    std::printf("Storage uploads and downloads from the host over --forward, %zu MB each:\n", megabytes);
    run(binary, "real", megabytes);
    run(binary, "virtual", megabytes);
    return 0;
}
