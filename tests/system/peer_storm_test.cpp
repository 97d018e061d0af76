// Peers that try to halt or hold the device, through --forward as an outside tester reaches it:
// storms of connections, silent connections, a body of one-byte chunks and a flood of console
// connections, one after another against one device, which then still answers HTTP and the
// console at once; and a client that pipelines thousands of requests and leaves at once.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <fcntl.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "forward_process.h"
#include "sim_process.h"

namespace {

using Clock = std::chrono::steady_clock;

int ms_left(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// A connection to 127.0.0.1:`port` whose connect is under way.
int start_connect(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    return fd;
}

// Sends all of `data` on a connected socket (blocking with a time-out); false when it could not.
bool send_all(int fd, const std::string& data, int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    size_t sent = 0;
    while (sent < data.size()) {
        pollfd descriptor{fd, POLLOUT, 0};
        if (poll(&descriptor, 1, ms_left(deadline)) <= 0) return false;
        ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) return false;
        sent += size_t(n);
    }
    return true;
}

// What arrives until the peer closes or `timeout_ms` passes.
std::string read_to_close(int fd, int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    std::string text;
    for (;;) {
        pollfd descriptor{fd, POLLIN, 0};
        if (poll(&descriptor, 1, ms_left(deadline)) <= 0) return text;
        char buffer[4096];
        ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) return text;
        text.append(buffer, size_t(n));
    }
}

// One GET of "/api/version" on a fresh connection; the whole answer ("" when none came).
std::string get_version(uint16_t port, int timeout_ms) {
    const int fd = connect_local(port, timeout_ms);
    if (fd < 0) return "";
    std::string answer;
    if (send_all(fd, "GET /api/version HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", timeout_ms)) {
        answer = read_to_close(fd, timeout_ms);
    }
    close(fd);
    return answer;
}

bool answers_version(uint16_t port) {
    return get_version(port, 5000).find("\"api_semver\":\"12.0.0\"") != std::string::npos;
}

// Answers within `seconds`: the first answer after the forward starts listening before the device
// has its address, or the first after a storm whose connections the device is still closing (until
// then the storm's address may hold its share of the slots and get 503).
bool answers_within(uint16_t port, int seconds) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (ms_left(deadline) > 0) {
        if (answers_version(port)) return true;
        usleep(100000);
    }
    return false;
}

bool comes_up(uint16_t port) { return answers_within(port, 30); }

std::string file_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct StormDevice {
    std::string folder = fresh_folder("peer_storm");
    std::string log_path = folder + "/device.log";
    // Real time, as a tester reaches the device: storms only pile up where the host outruns it.
    ForwardedSim sim{ORVEX_SIM_BINARY, {"--data", folder + "/data", "--stop-after", "600000", "--log", log_path,
                                        "--forward", "0:80", "--forward", "0:23"}};
    uint16_t web = sim.port_to(80);
    uint16_t console = sim.port_to(23);

    std::string report() {
        sim.read_log();
        std::string text = file_text(log_path);
        if (text.size() > 6000) text = text.substr(text.size() - 6000);
        return sim.log() + "\n--- end of the device log ---\n" + text;
    }
};

// Opens `count` connections at once, sends each a request as soon as it is connected, and
// closes them all after at most `timeout_ms`.
void storm(uint16_t port, int count, int timeout_ms) {
    std::vector<int> fds;
    for (int i = 0; i < count; i++) fds.push_back(start_connect(port));
    std::vector<bool> sent(fds.size(), false);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    size_t pending = fds.size();
    while (pending > 0 && ms_left(deadline) > 0) {
        std::vector<pollfd> descriptors;
        for (size_t i = 0; i < fds.size(); i++) {
            if (!sent[i]) descriptors.push_back({fds[i], POLLOUT, 0});
        }
        if (poll(descriptors.data(), descriptors.size(), ms_left(deadline)) <= 0) break;
        for (const pollfd& descriptor : descriptors) {
            if (descriptor.revents == 0) continue;
            size_t i = 0;
            while (fds[i] != descriptor.fd) i++;
            sent[i] = true;
            pending--;
            static const char kRequest[] = "GET /api/version HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
            if (descriptor.revents & POLLOUT) send(fds[i], kRequest, sizeof kRequest - 1, MSG_NOSIGNAL);
        }
    }
    for (int fd : fds) close(fd);
}

TEST(PeerStorm, NoPeerHaltsOrHoldsTheDevice) {
    StormDevice device;
    ASSERT_NE(device.web, 0) << device.report();
    ASSERT_NE(device.console, 0) << device.report();
    ASSERT_TRUE(comes_up(device.web)) << device.report();

    // Storms of 500 connections at once: refused cleanly, never a halt.
    for (int round = 0; round < 10; round++) {
        storm(device.web, 500, 10000);
        ASSERT_TRUE(device.sim.running()) << "round " << round << ", status " << device.sim.status() << "\n"
                                          << device.report();
    }
    EXPECT_TRUE(answers_within(device.web, 10)) << device.report();

    // Sixteen silent connections: the address gets half the slots, and those are reclaimed.
    std::vector<int> silent;
    for (int i = 0; i < 16; i++) silent.push_back(connect_local(device.web, 5000));
    for (int fd : silent) {
        const std::string answer = read_to_close(fd, 30000);
        EXPECT_TRUE(answer.rfind("HTTP/1.1 503", 0) == 0 || answer.rfind("HTTP/1.1 408", 0) == 0) << answer;
        close(fd);
    }
    EXPECT_TRUE(answers_version(device.web)) << device.report();

    // A body of one-byte chunks is answered, and one past the cap gets 413.
    for (size_t chunks : {size_t(20000), size_t(70000)}) {
        std::string wire =
            "POST /api/name HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n";
        for (size_t i = 0; i < chunks; i++) wire += "1\r\nx\r\n";
        wire += "0\r\n\r\n";
        const int fd = connect_local(device.web, 5000);
        send_all(fd, wire, 20000);
        const std::string answer = read_to_close(fd, 20000);
        close(fd);
        if (chunks > 64 * 1024) {
            EXPECT_EQ(answer.rfind("HTTP/1.1 413", 0), 0u) << answer.substr(0, 200);
        } else {
            EXPECT_EQ(answer.rfind("HTTP/1.1 400", 0), 0u) << answer.substr(0, 200);  // not a JSON object
        }
    }

    // Probes that connect and leave at once, by a close or a reset, before their sessions have
    // started: each frees its session (they end in their own threads a moment later).
    for (int probe = 0; probe < 12; probe++) {
        const int fd = connect_local(device.console, 5000);
        if (fd < 0) continue;
        if (probe % 2 == 1) {
            linger reset_at_once{1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset_at_once, sizeof reset_at_once);
        }
        close(fd);
    }
    usleep(1000000);

    // Twenty console connections: four sessions, sixteen refusals that free their slots at once.
    std::vector<int> consoles;
    for (int i = 0; i < 20; i++) consoles.push_back(connect_local(device.console, 5000));
    int refused = 0;
    std::string seen;
    for (int fd : consoles) {
        const std::string text = read_until(fd, "\n", 3000);
        refused += text.find("Too many console sessions") != std::string::npos ? 1 : 0;
        seen += "[" + text.substr(0, 40) + "]";
    }
    EXPECT_EQ(refused, 16) << seen;
    EXPECT_TRUE(answers_version(device.web)) << device.report();
    for (int fd : consoles) close(fd);

    // Afterwards both servers answer at once.
    EXPECT_TRUE(answers_version(device.web)) << device.report();
    const int session = open_session(device.console);
    ASSERT_GE(session, 0) << device.report();
    send(session, "uptime\r", 7, MSG_NOSIGNAL);
    EXPECT_NE(read_until(session, "Uptime", 5000).find("Uptime"), std::string::npos) << device.report();
    close(session);
    EXPECT_TRUE(device.sim.running()) << device.report();
}

TEST(PeerStorm, OddRequestsGetTheirStatusWithTheCorsBlock) {
    StormDevice device;
    ASSERT_TRUE(comes_up(device.web)) << device.report();
    struct Case {
        std::string request;
        std::string answer_starts;
    } cases[] = {
        // A reply to HEAD (here the 405 of a GET-only route) has no body, so the next answer on
        // the connection reads right.
        {"HEAD /api/version HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nGET /api/version HTTP/1.1\r\nHost: 127.0.0.1\r\n"
         "Connection: close\r\n\r\n",
         "HTTP/1.1 405"},
        {"GET /api/version HTTP/2.0\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 505 HTTP Version Not Supported\r\n"},
        {"GET /api/version\r\n", "HTTP/1.1 400"},
        {"GET /api/version HTTP/1.1\r\nX-Fill: " + std::string(9000, 'a') + "\r\n\r\n", "HTTP/1.1 431"},
    };
    for (const Case& odd : cases) {
        const int fd = connect_local(device.web, 5000);
        send_all(fd, odd.request, 5000);
        const std::string answer = read_to_close(fd, 5000);
        close(fd);
        EXPECT_EQ(answer.rfind(odd.answer_starts, 0), 0u) << odd.request.substr(0, 40) << "\n" << answer;
        EXPECT_NE(answer.find("\r\nAccess-Control-Allow-Origin: *\r\n"), std::string::npos) << answer;
        if (odd.request.rfind("HEAD", 0) == 0) {
            // Both answers: the first without its body, the second with it.
            const size_t second = answer.find("HTTP/1.1 200", 1);
            ASSERT_NE(second, std::string::npos) << answer;
            EXPECT_EQ(answer.substr(second - 4, 4), "\r\n\r\n") << answer;
            EXPECT_EQ(answer.find("\"error\""), std::string::npos) << answer;
            EXPECT_NE(answer.find("api_semver", second), std::string::npos) << answer;
        }
    }
}

TEST(PeerStorm, AClientThatPipelinesThousandsOfRequestsAndLeavesAtOnce) {
    StormDevice device;
    ASSERT_NE(device.web, 0) << device.report();
    ASSERT_TRUE(comes_up(device.web)) << device.report();
    std::string wire;
    for (int i = 0; i < 5000; i++) wire += "GET /api/version HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    for (int round = 0; round < 3; round++) {
        const int fd = connect_local(device.web, 5000);
        send_all(fd, wire, 10000);
        read_until(fd, "HTTP/1.1 200", 5000);
        close(fd);  // with replies unread and more on the way
    }
    EXPECT_TRUE(answers_version(device.web)) << device.report();
    EXPECT_TRUE(device.sim.running()) << "status " << device.sim.status() << "\n" << device.report();
}

}  // namespace
