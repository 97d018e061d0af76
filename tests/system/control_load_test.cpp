// A load of the device's API from the host: four clients on kept-alive connections through the
// forward, a thousand requests each, mixed across the families (version, status, time, the
// timer's snapshot read and written, a button). Every request must be answered with its status,
// no connection may drop, and the device's free heap must be back where it was. Prints requests
// per host second for each family (a figure, not a check).
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "forward_process.h"
#include "sim_process.h"

namespace {

struct Family {
    const char* name;
    std::string request;
    int status;
};

std::vector<Family> families() {
    const std::string snapshot =
        "{\"snapshot\":{\"type\":\"NOT_STARTED\",\"kuvo_bar_settings\":{\"theme\":\"kuvo\",\"show_work_phase_only\":false,"
        "\"trigger_smart_home\":false}},\"snapshot_timestamp_ms\":1}";
    const std::string host = "Host: 127.0.0.1\r\n";
    return {
        {"version", "GET /api/version HTTP/1.1\r\n" + host + "\r\n", 200},
        {"status", "GET /api/status HTTP/1.1\r\n" + host + "\r\n", 200},
        {"time", "GET /api/time HTTP/1.1\r\n" + host + "\r\n", 200},
        {"snapshot GET", "GET /api/kuvo/snapshot HTTP/1.1\r\n" + host + "\r\n", 200},
        {"snapshot PUT", "PUT /api/kuvo/snapshot HTTP/1.1\r\n" + host + "Content-Length: " +
                             std::to_string(snapshot.size()) + "\r\n\r\n" + snapshot, 200},
        {"input", "POST /api/input?key=back HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n", 200},
    };
}

// One reply on a kept-alive connection: its status, or 0 when the connection dropped or stalled.
int exchange(int fd, const std::string& request) {
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return 0;
    std::string reply;
    size_t wanted = std::string::npos;
    while (reply.size() < wanted) {
        pollfd descriptor{fd, POLLIN, 0};
        if (poll(&descriptor, 1, 20000) <= 0) return 0;
        char buffer[8192];
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) return 0;
        reply.append(buffer, static_cast<size_t>(got));
        const size_t head_end = reply.find("\r\n\r\n");
        const size_t length = reply.find("Content-Length: ");
        if (head_end != std::string::npos && length != std::string::npos && length < head_end) {
            wanted = head_end + 4 + std::strtoul(reply.c_str() + length + 16, nullptr, 10);
        }
    }
    return reply.size() == wanted && reply.size() > 12 ? std::atoi(reply.c_str() + 9) : 0;
}

size_t free_heap(int console) {
    send(console, "free\r", 5, MSG_NOSIGNAL);
    const std::string answer = read_until(console, ">: ", 10000);
    const size_t at = answer.find("Free heap size: ");
    return at == std::string::npos ? 0 : std::strtoul(answer.c_str() + at + 16, nullptr, 10);
}

// The free heap once the device has settled: the same reading three times 200 ms apart (in
// virtual time the device runs far ahead between readings, so the greeting and other start-up
// work may still be freeing memory at the first one).
size_t settled_free_heap(int console) {
    size_t last = free_heap(console);
    for (int same = 0, tries = 0; same < 2 && tries < 50; ++tries) {
        usleep(200 * 1000);
        const size_t now = free_heap(console);
        same = now == last ? same + 1 : 0;
        last = now;
    }
    return last;
}

TEST(ApiLoad, FourClientsOfAThousandMixedRequestsEach) {
    constexpr int kClients = 4;
    constexpr int kRequestsPerClient = 1000;
    const std::string folder = fresh_folder("api-load");
    ForwardedSim sim(ORVEX_SIM_BINARY, {"--data", folder + "/data", "--time", "virtual", "--stop-after", "86400000",
                                        "--log", folder + "/device.log", "--rtc", "2025-06-02T09:05:00Z", "--forward",
                                        "0:80", "--forward", "0:23"});
    const uint16_t web = sim.port_to(80);
    const int console = open_session(sim.port_to(23));
    ASSERT_GE(console, 0) << sim.log();
    const std::vector<Family> mix = families();
    // A first round lets everything the server makes once (contexts, buffers) exist before the count.
    {
        const int fd = connect_local(web, 10000);
        for (const Family& family : mix) EXPECT_EQ(exchange(fd, family.request), family.status) << family.name;
        close(fd);
    }
    const size_t heap_before = settled_free_heap(console);
    ASSERT_GT(heap_before, 0u);

    std::atomic<int> errors{0};
    std::atomic<int> dropped{0};
    std::mutex figures_lock;
    std::vector<double> seconds(mix.size(), 0.0);
    std::vector<int> counts(mix.size(), 0);
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::thread> clients;
    for (int client = 0; client < kClients; ++client) {
        clients.emplace_back([&, client] {
            int fd = connect_local(web, 10000);
            std::vector<double> own_seconds(mix.size(), 0.0);
            std::vector<int> own_counts(mix.size(), 0);
            for (int i = 0; i < kRequestsPerClient && fd >= 0; ++i) {
                const size_t which = static_cast<size_t>(i + client) % mix.size();
                const auto before = std::chrono::steady_clock::now();
                const int status = exchange(fd, mix[which].request);
                ++own_counts[which];
                own_seconds[which] += std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
                if (status == 0) {
                    ++dropped;
                    close(fd);
                    fd = connect_local(web, 10000);
                } else if (status != mix[which].status) {
                    ++errors;
                }
            }
            if (fd >= 0) close(fd);
            const std::lock_guard<std::mutex> hold(figures_lock);
            for (size_t f = 0; f < mix.size(); ++f) {
                seconds[f] += own_seconds[f];
                counts[f] += own_counts[f];
            }
        });
    }
    for (std::thread& client : clients) client.join();
    const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(errors.load(), 0);
    EXPECT_EQ(dropped.load(), 0);
    EXPECT_LT(total, 240.0) << "the load took too long to be answered";

    EXPECT_EQ(settled_free_heap(console), heap_before) << "the heap did not come back";
    std::printf("%d clients x %d requests, keep-alive, virtual time: %.0f requests per host second in all\n", kClients,
                kRequestsPerClient, kClients * kRequestsPerClient / total);
    for (size_t f = 0; f < mix.size(); ++f) {
        std::printf("  %-13s %5d requests, %7.0f per second of waiting for them\n", mix[f].name, counts[f],
                    counts[f] / seconds[f]);
    }
    close(console);
    sim.stop();
}

}  // namespace
