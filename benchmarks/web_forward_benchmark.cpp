// Prints what GET "/api/version" costs when a host program asks the simulated device over
// --forward (a program, not a test), as a computer on the USB cable would:
//  - requests answered per host second, on one kept-alive connection and with a new connection per
//    request, in both clocks (best of three series);
//  - with --instructions, the instructions per request: the simulator runs under callgrind (real
//    time); its counters are zeroed before each series and dumped after it, so collection spans
//    whole requests, and the figure is the program's total over them (firmware, lwIP, the kernel
//    emulation, the USB link models and the computer's own stack, libslirp). No function's share
//    is shown: after a zeroing, the fibers' switches make callgrind's per-function costs (even
//    exclusive ones) unreliable; web_benchmark.sh splits the device's own figure instead.
//   web_forward_benchmark [--instructions] [SIMULATOR]
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/sim_launch.h"

namespace {

constexpr uint16_t kWebPort = 80;
const char kKeepAlive[] = "GET /api/version HTTP/1.1\r\nHost: d\r\n\r\n";
const char kClose[] = "GET /api/version HTTP/1.1\r\nHost: d\r\nConnection: close\r\n\r\n";

// Reads one whole reply (its body ends the version object); false on close or error.
bool read_reply(int fd) {
    std::string reply;
    char buffer[512];
    while (reply.find("}\n") == std::string::npos) {
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) return false;
        reply.append(buffer, static_cast<size_t>(got));
    }
    return reply.compare(0, 12, "HTTP/1.1 200") == 0;
}

bool one_request(uint16_t port) {
    const int fd = bench_connect(port);
    if (fd < 0) return false;
    const bool ok = send(fd, kClose, sizeof kClose - 1, MSG_NOSIGNAL) > 0 && read_reply(fd);
    close(fd);
    return ok;
}

bool wait_for_server(uint16_t port, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (one_request(port)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

// Requests per host second; 0 when a request failed.
double keep_alive(uint16_t port, int requests) {
    const int fd = bench_connect(port);
    if (fd < 0) return 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < requests; ++i) {
        if (send(fd, kKeepAlive, sizeof kKeepAlive - 1, MSG_NOSIGNAL) <= 0 || !read_reply(fd)) {
            close(fd);
            return 0;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    close(fd);
    return requests / seconds;
}

double new_connections(uint16_t port, int requests) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < requests; ++i) {
        if (!one_request(port)) return 0;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return requests / seconds;
}

// `clients` at once, each opening a connection per request; requests of all per host second.
double parallel_new_connections(uint16_t port, int clients, int requests_each) {
    std::vector<std::thread> threads;
    std::vector<int> failed(clients, 0);
    const auto start = std::chrono::steady_clock::now();
    for (int client = 0; client < clients; ++client) {
        threads.emplace_back([&, client] {
            for (int i = 0; i < requests_each; ++i) failed[client] += one_request(port) ? 0 : 1;
        });
    }
    for (std::thread& thread : threads) thread.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (int count : failed) {
        if (count > 0) return 0;
    }
    return clients * requests_each / seconds;
}

void rates(const std::string& binary, const char* clock) {
    BenchSim sim(binary, clock, {kWebPort});
    if (!wait_for_server(sim.host_port(0), 120)) {
        std::printf("%-8s the device's web server never answered\n", clock);
        return;
    }
    // The best of three series: the machine is shared, and slower series measure the neighbours.
    double kept = 0;
    double fresh = 0;
    double four = 0;
    for (int series = 0; series < 3; ++series) {
        kept = std::max(kept, keep_alive(sim.host_port(0), 2000));
        fresh = std::max(fresh, new_connections(sim.host_port(0), 500));
        four = std::max(four, parallel_new_connections(sim.host_port(0), 4, 125));
    }
    std::printf("%-8s keep-alive %7.0f requests/s, new connection per request %7.0f requests/s, the same from 4 clients "
                "%7.0f requests/s (host seconds)\n",
                clock, kept, fresh, four);
}

// The program's total instructions in a dump.
struct Costs {
    double total = 0;
};

double number_before(const std::string& line) {
    std::string digits;
    for (char c : line) {
        if (c == ',') continue;
        if (c < '0' || c > '9') break;
        digits += c;
    }
    return digits.empty() ? 0 : std::atof(digits.c_str());
}

Costs read_dump(const std::string& file) {
    Costs costs;
    const std::string command = "callgrind_annotate --inclusive=no --auto=no --threshold=100 " + file + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return costs;
    char line[4096];
    while (fgets(line, sizeof line, pipe) != nullptr) {
        std::string text(line);
        const size_t first = text.find_first_not_of(' ');
        if (first == std::string::npos) continue;
        text = text.substr(first);
        if (text.find("PROGRAM TOTALS") != std::string::npos) costs.total = number_before(text);
    }
    pclose(pipe);
    return costs;
}

// Zeroes the counters, runs `work`, dumps, and reads the dump.
template <typename Work>
Costs measured(pid_t pid, const std::string& folder, Work work) {
    std::system(("callgrind_control -z " + std::to_string(pid) + " >/dev/null 2>&1").c_str());
    work();
    std::system(("callgrind_control -d " + std::to_string(pid) + " >/dev/null 2>&1").c_str());
    // The dump goes to out.<pid>.<n>; the newest is this series'.
    std::filesystem::path newest;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (newest.empty() || entry.last_write_time() > std::filesystem::last_write_time(newest)) newest = entry.path();
    }
    Costs costs = read_dump(newest.string());
    std::filesystem::remove(newest);
    return costs;
}

void instructions(const std::string& binary) {
    const std::string folder = (std::filesystem::temp_directory_path() / ("orvex_callgrind_" + std::to_string(getpid()))).string();
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    {
        BenchSim sim(binary, "real", {kWebPort},
                     {"valgrind", "--tool=callgrind", "--callgrind-out-file=" + folder + "/out.%p"});
        if (!wait_for_server(sim.host_port(0), 600)) {
            std::printf("under callgrind the device's web server never answered\n");
            return;
        }
        constexpr int kKept = 400;
        constexpr int kFresh = 100;
        const Costs idle = measured(sim.pid(), folder, [] { std::this_thread::sleep_for(std::chrono::seconds(2)); });
        const Costs kept = measured(sim.pid(), folder, [&] { keep_alive(sim.host_port(0), kKept); });
        const Costs fresh = measured(sim.pid(), folder, [&] { new_connections(sim.host_port(0), kFresh); });
        std::printf("instructions per GET /api/version, whole program (callgrind, %d kept-alive and %d new-connection\n"
                    "requests; an idle device spends %.0f per host second):\n",
                    kKept, kFresh, idle.total / 2);
        std::printf("  %-16s %14.0f\n", "keep-alive", kept.total / kKept);
        std::printf("  %-16s %14.0f\n", "new connection", fresh.total / kFresh);
    }
    std::filesystem::remove_all(folder);
}

}  // namespace

int main(int argc, char** argv) {
    bool count = false;
    std::string binary = ORVEX_SIM_BINARY;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--instructions") == 0) count = true;
        else binary = argv[i];
    }
    std::printf("GET /api/version from the host over --forward:\n");
    rates(binary, "real");
    rates(binary, "virtual");
    if (count) instructions(binary);
    return 0;
}
