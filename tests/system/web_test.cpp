// The web server and the network console from the host, as a person reaches them: curl through
// --forward to port 80, and a TCP client through --forward to port 23.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>

#include "forward_process.h"
#include "http_client.h"
#include "sim_process.h"

namespace {

TEST(WebThroughForward, CurlGetsTheVersionSetsTheNameAndReadsTheStatus) {
    ForwardedSim sim(ORVEX_SIM_BINARY, {"--data", fresh_folder("web_curl"), "--stop-after", "120000", "--forward", "0:80"});
    ASSERT_NE(sim.port(), 0) << sim.log();
    const std::string base = "http://127.0.0.1:" + std::to_string(sim.port());
    const std::string version = curl(base + "/api/version");
    EXPECT_NE(version.find("\"api_semver\":\"12.0.0\""), std::string::npos) << version << sim.log();
    curl("-X POST -H 'Content-Type: application/json' -d '{\"name\":\"Desk 7\"}' " + base + "/api/name");
    EXPECT_NE(curl(base + "/api/name").find("Desk 7"), std::string::npos);
    // The whole image: the power service runs, so its section follows the others.
    const std::string status = curl(base + "/api/status");
    EXPECT_EQ(status.rfind("{\"device\":{\"serial_number\":", 0), 0u) << status;
    EXPECT_NE(status.find(",\"power\":{\"state\":\""), std::string::npos) << status;
    sim.stop();
}

TEST(WebThroughForward, AConsoleClientRunsACommandAndExitsItsOwnSession) {
    ForwardedSim sim(ORVEX_SIM_BINARY, {"--data", fresh_folder("web_console"), "--stop-after", "120000", "--forward", "0:23"});
    ASSERT_NE(sim.port(), 0) << sim.log();
    const int first = open_session(sim.port());
    const int second = open_session(sim.port());
    ASSERT_GE(first, 0) << sim.log();
    ASSERT_GE(second, 0) << sim.log();
    send(first, "uptime\r", 7, MSG_NOSIGNAL);
    EXPECT_NE(read_until(first, "Uptime", 10000).find("Uptime"), std::string::npos);
    send(first, "exit\r", 5, MSG_NOSIGNAL);
    read_until(first, "\x01", 2000);  // until it closes
    send(second, "uptime\r", 7, MSG_NOSIGNAL);
    EXPECT_NE(read_until(second, "Uptime", 10000).find("Uptime"), std::string::npos);
    close(first);
    close(second);
    sim.stop();
}

}  // namespace
