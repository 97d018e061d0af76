// The network console through --forward, with the clients a person uses: port probes (`nc -z`)
// and peers that reset at once do not use up the sessions, a stock `telnet` that negotiates runs
// its first command, and a raw `nc` gets plain text with no telnet bytes.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "forward_process.h"
#include "sim_process.h"

namespace {

// Runs a shell command line and returns what it printed.
std::string output_of(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, n);
    pclose(pipe);
    return output;
}

bool host_has(const char* program) { return output_of(std::string("command -v ") + program).size() > 0; }

// Connects and resets the connection at once (a zero linger time makes close send RST).
void connect_and_reset(uint16_t port) {
    const int fd = connect_local(port, 10000);
    if (fd < 0) return;
    linger abort_at_once{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_at_once, sizeof(abort_at_once));
    close(fd);
}

class NetworkConsole : public testing::Test {
protected:
    void SetUp() override {
        if (!host_has("nc") || !host_has("telnet")) GTEST_SKIP() << "nc or telnet missing (scripts/setup installs them)";
    }
};

TEST_F(NetworkConsole, ProbesAndResetsLeaveEverySessionFree) {
    ForwardedSim sim(ORVEX_SIM_BINARY, {"--data", fresh_folder("console_probes"), "--stop-after", "120000", "--forward", "0:23"});
    ASSERT_NE(sim.port(), 0) << sim.log();
    const int ready = open_session(sim.port());
    ASSERT_GE(ready, 0) << sim.log();
    close(ready);
    const std::string port = std::to_string(sim.port());
    for (int round = 0; round < 3; round++) {
        output_of("nc -z 127.0.0.1 " + port + " && nc -z 127.0.0.1 " + port);
        connect_and_reset(sim.port());
        connect_and_reset(sim.port());
    }
    // Every session is freed: the cap's worth of clients gets a shell. The probes' sessions end in
    // their own threads a moment after the peers went, so a client turned away while they do
    // tries again; a leaked session would turn the last one away for good.
    int sessions[4];
    for (int& session : sessions) {
        std::string answer;
        for (int tries = 0; tries < 50; tries++) {
            session = connect_local(sim.port(), 10000);
            ASSERT_GE(session, 0);
            answer = read_until(session, ">: ", 10000);
            if (answer.find(">: ") != std::string::npos) break;
            close(session);
            usleep(100000);
        }
        EXPECT_NE(answer.find(">: "), std::string::npos) << answer << sim.log();
    }
    send(sessions[3], "uptime\r", 7, MSG_NOSIGNAL);
    EXPECT_NE(read_until(sessions[3], "Uptime: ", 10000).find("Uptime: "), std::string::npos);
    for (int session : sessions) close(session);
    sim.stop();
    EXPECT_EQ(sim.log().find("CRASH"), std::string::npos) << sim.log();
}

TEST_F(NetworkConsole, TelnetRunsItsFirstCommandAndRawClientsGetPlainText) {
    ForwardedSim sim(ORVEX_SIM_BINARY, {"--data", fresh_folder("console_telnet"), "--stop-after", "120000", "--forward", "0:23"});
    ASSERT_NE(sim.port(), 0) << sim.log();
    const int ready = open_session(sim.port());
    ASSERT_GE(ready, 0) << sim.log();
    close(ready);
    const std::string port = std::to_string(sim.port());
    // "open HOST -PORT" makes telnet negotiate as it does on the telnet port itself.
    const std::string telnet = output_of("(echo 'open 127.0.0.1 -" + port +
                                         "'; sleep 2; printf 'uptime\\r'; sleep 2; printf 'exit\\r'; sleep 1) | telnet 2>&1");
    EXPECT_NE(telnet.find(">: uptime\r\nUptime: "), std::string::npos) << telnet;
    EXPECT_EQ(telnet.find("could not find command"), std::string::npos) << telnet;

    const std::string raw = output_of("(printf 'uptime\\r'; sleep 2) | nc -q 1 127.0.0.1 " + port);
    EXPECT_NE(raw.find(">: uptime\r\nUptime: "), std::string::npos) << raw;
    EXPECT_EQ(raw.find('\xff'), std::string::npos) << "telnet bytes reached a raw client";
    sim.stop();
}

}  // namespace
