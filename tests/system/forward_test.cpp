// --forward: a host program reaches a TCP port of the device through the computer on its USB
// cable. The test image echoes on port 7.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "forward_process.h"
#include "sim_process.h"

namespace {

struct ClockCase {
    const char* clock;
    const char* stop_after_ms;
};

class ForwardOption : public testing::TestWithParam<ClockCase> {};

TEST_P(ForwardOption, AHostProgramGetsItsBytesEchoedByTheDevice) {
    ForwardedSim sim(ORVEX_SIM_TEST_BINARY, {"--data", fresh_folder(std::string("forward_") + GetParam().clock), "--time",
                                             GetParam().clock, "--stop-after", GetParam().stop_after_ms, "--forward", "0:7"});
    ASSERT_NE(sim.port(), 0) << sim.log();
    // The forward listens once the cable is up, which can be before the device's echo server
    // does: a connection the device refuses closes at once, and the next one is tried.
    int fd = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (fd < 0 && std::chrono::steady_clock::now() < deadline) {
        fd = connect_local(sim.port(), 10000);
        if (fd >= 0 && echo_through(fd, "hello device\n", 10000) != "hello device\n") {
            close(fd);
            fd = -1;
            usleep(100 * 1000);
        }
    }
    ASSERT_GE(fd, 0) << "the device never echoed\n" << sim.log();
    // More than a window's worth, in both directions at once.
    std::string block(200 * 1024, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7 + i / 251);
    EXPECT_TRUE(echo_through(fd, block, 30000) == block);
    close(fd);
    sim.stop();
    EXPECT_EQ(sim.log().find("CRASH"), std::string::npos) << sim.log();
}

// Virtual time runs as fast as the host allows: the stop time is far away, and the test ends the
// program itself.
INSTANTIATE_TEST_SUITE_P(Clocks, ForwardOption,
                         testing::Values(ClockCase{"real", "120000"}, ClockCase{"virtual", "86400000"}),
                         [](const testing::TestParamInfo<ClockCase>& case_info) { return std::string(case_info.param.clock); });

TEST(ForwardOption, MalformedForwardsAreRefusedWithUsage) {
    for (const char* text : {"7", "a:7", "70000:7", "0:0", "1:2:3", "-1:7"}) {
        const SimRun run = run_sim({"--forward", text});
        EXPECT_EQ(run.status, 2) << text;
        EXPECT_NE(run.log.find("usage:"), std::string::npos) << text;
    }
}

// A port another program listens on cannot be forwarded: the run ends at once with the
// bad-options status and says which port, instead of running on without the forward.
TEST(ForwardOption, APortAnotherProgramHoldsEndsTheRunWithStatus2) {
    const int taken = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(taken, 1), 0);
    ASSERT_EQ(getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string port = std::to_string(ntohs(address.sin_port));

    const SimRun run = run_sim({"--time", "virtual", "--stop-after", "5000", "--data", fresh_folder("forward-taken"),
                                "--forward", port + ":80"});
    close(taken);
    EXPECT_EQ(run.status, 2) << run.log;
    EXPECT_NE(run.log.find("orvex_sim: --forward " + port + ":80: cannot listen on 127.0.0.1:" + port), std::string::npos)
        << run.log;
}

}  // namespace
