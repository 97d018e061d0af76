// --host-service: the device reaches a program on the host through the computer on its USB cable,
// at the computer's own address (10.0.4.21). The test image's "tcp_ask" speaks TCP to it; the
// datagram side is exercised by the network time tests.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "sim_process.h"

namespace {

// A host program on 127.0.0.1 that answers one line with "hello " and the line, then closes.
class GreetingServer {
public:
    GreetingServer() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd_, 4) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~GreetingServer() {
        shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        close(fd_);
    }
    uint16_t port() const { return port_; }

private:
    void serve() {
        pollfd item{fd_, POLLIN, 0};
        if (poll(&item, 1, 60000) <= 0) return;
        const int client = accept(fd_, nullptr, nullptr);
        if (client < 0) return;
        std::string line;
        char c;
        while (line.find('\n') == std::string::npos && recv(client, &c, 1, 0) == 1) line += c;
        const std::string answer = "hello " + line.substr(0, line.find('\n'));
        send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
        close(client);
    }
    int fd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};

SimRun ask(const std::vector<std::string>& services, const std::string& command) {
    std::vector<std::string> arguments = {"--data", fresh_folder("host_service"), "--time", "virtual", "--console",
                                          "--stop-after", "30000"};
    for (const std::string& service : services) {
        arguments.push_back("--host-service");
        arguments.push_back(service);
    }
    return run_sim_image(ORVEX_SIM_TEST_BINARY, arguments, command + "\r");
}

TEST(HostService, ADeviceConnectionToTheComputerReachesTheHostProgram) {
    GreetingServer server;
    ASSERT_NE(server.port(), 0);
    const SimRun run = ask({"80=" + std::to_string(server.port())}, "tcp_ask 80 device");
    EXPECT_NE(run.console.find("answer: hello device\r\nclosed"), std::string::npos) << run.console << run.log;
    EXPECT_NE(run.log.find("the device reaches 127.0.0.1:" + std::to_string(server.port()) + " at 10.0.4.21:80"),
              std::string::npos)
        << run.log;
}

// Only the ports asked for are carried, and a service whose host program is not there refuses the
// device's connection as a computer with nothing on that port would.
TEST(HostService, PortsNotAskedForOrWithoutAProgramGiveNothing) {
    GreetingServer server;
    const SimRun other = ask({"80=" + std::to_string(server.port())}, "tcp_ask 81 device");
    EXPECT_NE(other.console.find("connect failed"), std::string::npos) << other.console;
    const SimRun absent = ask({"80=1"}, "tcp_ask 80 device");
    EXPECT_NE(absent.console.find("connect failed"), std::string::npos) << absent.console;
}

TEST(HostServiceOption, MalformedServicesAreRefusedWithUsage) {
    for (const char* text : {"123", "123=", "=5000", "0=5000/udp", "123=0", "123=70000/udp", "123=5000/tcp",
                             "123:5000", "123=5000/udpx"}) {
        const SimRun run = run_sim({"--host-service", text});
        EXPECT_EQ(run.status, 2) << text;
        EXPECT_NE(run.log.find("usage:"), std::string::npos) << text;
    }
}

}  // namespace
