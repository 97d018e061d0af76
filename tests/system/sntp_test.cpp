// Network time against a time server on the host: the test image's "sntp_update" runs one update
// (as the time service will) to the computer's address on the USB cable, which --host-service
// carries to a responder (tools/sntp_responder.py) or chrony on 127.0.0.1. The RTC starts from a
// fixture in the data folder, after the firmware's build date, so a good answer can be taken.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "host_server.h"
#include "sim_process.h"

namespace {

// 2030-01-01 00:00:00 UTC, in milliseconds.
constexpr uint64_t kRtcStartMs = 1893456000000ull;
constexpr uint64_t kRunMs = 20000;

// The RTC's file in the data folder: marker, reserved, epoch ms, host wall ms (unused in virtual time).
struct RtcFile {
    uint32_t marker;
    uint32_t reserved;
    uint64_t epoch_ms;
    uint64_t host_wall_ms;
};
static_assert(sizeof(RtcFile) == 24);

void write_rtc(const std::string& folder, uint64_t epoch_ms) {
    const RtcFile rtc{0x10F1, 0, epoch_ms, 0};
    std::ofstream(folder + "/rtc.bin", std::ios::binary).write(reinterpret_cast<const char*>(&rtc), sizeof rtc);
}

uint64_t read_rtc(const std::string& folder) {
    RtcFile rtc{};
    std::ifstream(folder + "/rtc.bin", std::ios::binary).read(reinterpret_cast<char*>(&rtc), sizeof rtc);
    return rtc.epoch_ms;
}

HostServer responder(const std::string& behaviour, const std::string& offset = "0") {
    return HostServer({"python3", ORVEX_SNTP_RESPONDER, "--port", "0", "--clock", "client", "--behaviour", behaviour,
                       "--offset", offset});
}

struct UpdateRun {
    SimRun run;
    std::string folder;
};

// One update against 127.0.0.1:`port` as the computer's port 123, on a device whose RTC starts at
// `rtc_ms`; the device runs kRunMs of virtual time.
UpdateRun update_against(int port, const std::string& name, uint64_t rtc_ms = kRtcStartMs,
                         const std::string& server = "udp://10.0.4.21:123") {
    UpdateRun update;
    update.folder = fresh_folder("sntp_" + name);
    write_rtc(update.folder, rtc_ms);
    update.run = run_sim_image(ORVEX_SIM_TEST_BINARY,
                               {"--data", update.folder, "--time", "virtual", "--console", "--stop-after",
                                std::to_string(kRunMs), "--host-service", "123=" + std::to_string(port) + "/udp"},
                               "sntp_update " + server + "\r");
    return update;
}

// Device tick of the first log line holding `text`, or -1.
long tick_of(const std::string& log, const std::string& text) {
    for (const std::string& line : lines_of(log)) {
        if (line.find(text) != std::string::npos) return std::strtol(line.c_str(), nullptr, 10);
    }
    return -1;
}

TEST(SntpUpdate, AnRtcTwoAndAHalfSecondsFastIsSetBack) {
    HostServer server = responder("good", "-2.5");
    ASSERT_NE(server.port(), 0);
    const UpdateRun update = update_against(server.port(), "fast");
    EXPECT_NE(update.run.console.find("status 1"), std::string::npos) << update.run.console << update.run.log;
    EXPECT_NE(update.run.log.find("Exact UTC time: 2029-12-31 23:59:57."), std::string::npos) << update.run.log;
    EXPECT_NE(update.run.log.find("RTC time adjusted by -2.500 seconds"), std::string::npos) << update.run.log;
    // The clock kept running from the corrected time (to within its 1/256 s steps).
    EXPECT_NEAR(double(read_rtc(update.folder)), double(kRtcStartMs + kRunMs - 2500), 5.0);
}

TEST(SntpUpdate, EachRefusedAnswerIsAnErrorAndLeavesTheRtcAlone) {
    struct Case {
        const char* behaviour;
        const char* reason;
    };
    const Case cases[] = {
        {"kiss-of-death", "SNTP error: kiss-of-death RATE"},
        {"short", "SNTP error: answer of 40 bytes"},
        {"client-mode", "SNTP error: not a server answer (mode 3)"},
        {"stratum-16", "SNTP error: stratum 16"},
        {"unsynchronised", "SNTP error: server not synchronised"},
        {"wrong-originate", "SNTP error: answer to another request"},
        {"zero-transmit", "SNTP error: no transmit time"},
        {"ancient", "SNTP error: time before the firmware's build date"},
    };
    for (const Case& c : cases) {
        HostServer server = responder(c.behaviour, "-2.5");
        ASSERT_NE(server.port(), 0) << c.behaviour;
        const UpdateRun update = update_against(server.port(), c.behaviour);
        EXPECT_NE(update.run.console.find("status 2"), std::string::npos) << c.behaviour << update.run.console;
        EXPECT_NE(update.run.log.find(c.reason), std::string::npos) << c.behaviour << "\n" << update.run.log;
        EXPECT_EQ(update.run.log.find("RTC time adjusted"), std::string::npos) << c.behaviour;
        EXPECT_NEAR(double(read_rtc(update.folder)), double(kRtcStartMs + kRunMs), 5.0) << c.behaviour;
    }
}

// The RTC holds two year digits: a time server that says 2100 is not believed.
TEST(SntpUpdate, ATimeAfter2099IsRefused) {
    HostServer server = responder("good", std::to_string(70.0 * 365.25 * 86400));
    ASSERT_NE(server.port(), 0);
    const UpdateRun update = update_against(server.port(), "2100");
    EXPECT_NE(update.run.console.find("status 2"), std::string::npos) << update.run.console;
    EXPECT_NE(update.run.log.find("SNTP error: time outside 2000 to 2099"), std::string::npos) << update.run.log;
    EXPECT_NEAR(double(read_rtc(update.folder)), double(kRtcStartMs + kRunMs), 5.0);
}

TEST(SntpUpdate, ASilentServerTimesOutAfterThreeSeconds) {
    HostServer server = responder("silent");
    ASSERT_NE(server.port(), 0);
    const UpdateRun update = update_against(server.port(), "silent");
    EXPECT_NE(update.run.console.find("status 3"), std::string::npos) << update.run.console;
    const long timeout = tick_of(update.run.log, "SNTP time update timeout");
    const long started = tick_of(update.run.log, "Starting thread...");
    ASSERT_GE(timeout, 0) << update.run.log;
    EXPECT_GE(timeout - std::max(started, 0L), 3000) << update.run.log;
    EXPECT_LT(timeout - std::max(started, 0L), 3100) << update.run.log;
    EXPECT_NEAR(double(read_rtc(update.folder)), double(kRtcStartMs + kRunMs), 5.0);
}

TEST(SntpUpdate, AServerNameThatDoesNotResolveIsAnError) {
    HostServer server = responder("good");
    const UpdateRun update = update_against(server.port(), "unresolved", kRtcStartMs, "udp://time.test:123");
    EXPECT_NE(update.run.console.find("status 2"), std::string::npos) << update.run.console;
    EXPECT_NE(update.run.log.find("SNTP error: cannot resolve time.test"), std::string::npos) << update.run.log;
}

// A free UDP port of 127.0.0.1 (free when asked).
int free_udp_port() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
}

// True once a server on 127.0.0.1:`port` answers a client request as a synchronised server.
bool serves_time(int port, int attempts) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(port));
    bool serving = false;
    for (int i = 0; i < attempts && !serving; i++) {
        uint8_t request[48] = {0x23};
        request[47] = 1;
        sendto(fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
        pollfd item{fd, POLLIN, 0};
        uint8_t answer[128];
        if (poll(&item, 1, 500) > 0 && recv(fd, answer, sizeof answer, 0) >= 48) {
            serving = answer[1] >= 1 && answer[1] <= 15 && (answer[0] >> 6) != 3;
        }
        if (!serving) usleep(200 * 1000);
    }
    close(fd);
    return serving;
}

std::string utc_date_now() {
    const time_t now = time(nullptr);
    tm parts{};
    gmtime_r(&now, &parts);
    char text[16];
    strftime(text, sizeof text, "%Y-%m-%d", &parts);
    return text;
}

uint64_t host_now_ms() { return uint64_t(time(nullptr)) * 1000; }

// chrony as a server that knows nothing of this project: a local reference of stratum 8 on
// 127.0.0.1 only, never steering the host's clock (-x), everything in a folder of the test's own.
TEST(SntpUpdate, ChronyAsAnIndependentServerSetsTheClock) {
    if (access("/usr/sbin/chronyd", X_OK) != 0) GTEST_SKIP() << "chronyd is missing (scripts/setup installs chrony)";
    const std::string folder = fresh_folder("chrony_server");
    chmod(folder.c_str(), 0755);  // chronyd may drop to its own user after start
    const int port = free_udp_port();
    ASSERT_NE(port, 0);
    std::ofstream(folder + "/chrony.conf") << "port " << port << "\nbindaddress 127.0.0.1\nallow 127.0.0.1\n"
                                           << "local stratum 8\ncmdport 0\npidfile " << folder << "/chronyd.pid\n";
    HostServer chrony({"/usr/sbin/chronyd", "-x", "-d", "-f", folder + "/chrony.conf"}, port);
    if (!serves_time(port, 25)) GTEST_SKIP() << "chronyd did not start as a local server on this machine";
    const std::string today = utc_date_now();
    const uint64_t before_ms = host_now_ms();
    const UpdateRun update = update_against(port, "chrony");
    const uint64_t after_ms = host_now_ms() + 1000;
    EXPECT_NE(update.run.console.find("status 1"), std::string::npos) << update.run.console << update.run.log;
    // The fixture's 2030 is far ahead of the host's clock, which chrony serves.
    EXPECT_NE(update.run.log.find("RTC time adjusted by -"), std::string::npos) << update.run.log;
    if (today == utc_date_now()) {
        EXPECT_NE(update.run.log.find("Exact UTC time: " + today), std::string::npos) << update.run.log;
    }
    const uint64_t rtc = read_rtc(update.folder);
    EXPECT_GE(rtc, before_ms);
    EXPECT_LE(rtc, after_ms + kRunMs);
}

// The time service's own schedule, in the device as shipped: the first update after the boot
// delay, the next after the retry interval when one fails, none while sync is disabled.
TEST(SntpService, UpdatesAfterTheBootDelayRetriesAfterAFailureAndRestsWhileDisabled) {
    const auto run_device = [](int port, const std::string& name, const std::vector<std::string>& settings,
                               uint32_t run_ms) {
        const std::string folder = fresh_folder("sntp_service_" + name);
        write_rtc(folder, kRtcStartMs);
        std::vector<std::string> arguments{"--data", folder, "--time", "virtual", "--stop-after", std::to_string(run_ms),
                                           "--host-service", "123=" + std::to_string(port) + "/udp",
                                           "--setting", "sntp.server_address=udp://10.0.4.21:123",
                                           "--setting", "sntp.boot_delay=60", "--setting", "sntp.retry_sync_interval=300"};
        for (const std::string& setting : settings) {
            arguments.push_back("--setting");
            arguments.push_back(setting);
        }
        return run_sim(arguments);
    };
    {
        HostServer server = responder("good", "-2.5");
        ASSERT_NE(server.port(), 0);
        const SimRun run = run_device(server.port(), "good", {}, 70000);
        const long adjusted = tick_of(run.log, "RTC time adjusted by -2.500 seconds");
        EXPECT_GE(adjusted, 60000) << run.log;
        EXPECT_LT(adjusted, 61000) << run.log;
        EXPECT_EQ(run.log.find("SNTP time update failed"), std::string::npos) << run.log;
    }
    {
        HostServer server = responder("silent");
        ASSERT_NE(server.port(), 0);
        const SimRun run = run_device(server.port(), "silent", {}, 400000);
        std::vector<long> failures;
        for (const std::string& line : lines_of(run.log)) {
            if (line.find("SNTP time update failed") != std::string::npos) failures.push_back(std::strtol(line.c_str(), nullptr, 10));
        }
        ASSERT_EQ(failures.size(), 2u) << run.log;
        EXPECT_GE(failures[0], 60000);
        EXPECT_GE(failures[1] - failures[0], 300000) << "the retry interval";
        EXPECT_LT(failures[1] - failures[0], 305000);
    }
    {
        HostServer server = responder("good");
        ASSERT_NE(server.port(), 0);
        const SimRun run = run_device(server.port(), "disabled", {"sntp.is_enabled=false"}, 200000);
        EXPECT_EQ(run.log.find("SntpTimeUpdate"), std::string::npos) << run.log;
    }
}

}  // namespace
