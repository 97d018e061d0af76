// Wi-Fi from the outside: curl on the USB computer joins the device to a simulated
// access point (--wifi-ap), the device gets its address from the network's DHCP, a host program
// reaches it over Wi-Fi (--wifi-forward) under the access rule, and the device reaches host
// programs by the names --host-service gives them, in a network that lets nothing else out.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "forward_process.h"
#include "http_client.h"
#include "sim_process.h"

namespace {

// Names the network "home" with the password that the tests' --wifi-ap option gives it. The JSON
// sits in single quotes for the shell, and the text ends in a space so that a URL can be appended
// directly.
const std::string kJoin =
    R"(-X POST -d '{"ssid":"home","password":"secret","security":"WPA2","ip_config":{"ip_method":"dhcp"}}' )";

// Binding with sin_port left at 0 lets the kernel pick an unused loopback port, which getsockname
// then reads back. The socket is closed before returning so that the simulator can bind the number
// itself. The tests need this for --wifi-forward, whose port is written into the arguments before
// the start, whereas --forward 0:80 leaves the choice open and sim.port() tells it.
uint16_t free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// There is no trailing slash, so callers append paths that begin with one.
std::string local(uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

TEST(Wifi, CurlJoinsOverUsbAndTheDeviceAnswersOverWifiUnderTheAccessRule) {
    const uint16_t wifi_port = free_port();
    ForwardedSim sim(ORVEX_SIM_BINARY, {"--data", fresh_folder("wifi_join"), "--time", "real", "--stop-after",
                                        "900000", "--forward", "0:80", "--wifi-ap", "home:wpa2:secret:-50",
                                        "--wifi-ap", "cafe:open::-70", "--wifi-forward",
                                        std::to_string(wifi_port) + ":80"});
    const std::string usb = local(sim.port());
    wait_for_server(sim.port());
    // The scan has to come before the join, because a connected device refuses to scan, as the
    // last check of this test shows.
    const std::string networks = curl(usb + "/api/wifi/networks");
    EXPECT_NE(networks.find("\"ssid\":\t\"cafe\""), std::string::npos) << networks;
    // A wrong password must fail with its own text and leave the device able to join with the
    // right one just after.
    EXPECT_EQ(curl(R"(-X POST -d '{"ssid":"home","password":"wrong","security":"WPA2","ip_config":{"ip_method":"dhcp"}}' )" +
                   usb + "/api/wifi/connect"),
              "{\"error\":\"Authentication failed\"}\n");
    EXPECT_EQ(curl(kJoin + usb + "/api/wifi/connect", 60), "{\"result\":\"OK\"}\n");
    const std::string status = curl(usb + "/api/wifi/status");
    // These replies put a tab between the colon and the value, so the searched text has to contain
    // it.
    EXPECT_NE(status.find("\"state\":\t\"connected\""), std::string::npos) << status;
    EXPECT_NE(status.find("\"address\":\t\"10.0.2.15\""), std::string::npos) << status;
    // The strength is the one given to "home" in --wifi-ap; "cafe" has -70, so this also tells
    // which access point was joined.
    EXPECT_NE(status.find("\"rssi\":\t-50"), std::string::npos) << status;

    const std::string wifi = local(wifi_port);
    EXPECT_EQ(curl(wifi + "/api/version"), "{\"api_semver\":\"12.0.0\"}\n");
    // The key is set over USB. From here on the same request over Wi-Fi gets 403 without the
    // X-API-Token header and 200 with it.
    EXPECT_EQ(curl_status("-X POST '" + usb + "/api/access?mode=key&key=4321'"), "200");
    EXPECT_EQ(curl_status(wifi + "/api/wifi/status"), "403") << "a computer on the Wi-Fi is no USB peer";
    EXPECT_EQ(curl_status("-H 'X-API-Token: 4321' " + wifi + "/api/wifi/status"), "200");
    // USB still needs no token after the key was set: the request gets as far as the Wi-Fi answer
    // instead of a 403.
    EXPECT_EQ(curl(usb + "/api/wifi/networks"), "{\"error\":\"Scan not possible when connected\"}\n");
}

// A static address is the device's as much as a lease: the forward reaches it there.
TEST(Wifi, AForwardReachesTheDeviceAtTheStaticAddressItJoinedWith) {
    const uint16_t wifi_port = free_port();
    ForwardedSim sim(ORVEX_SIM_BINARY, {"--data", fresh_folder("wifi_static"), "--time", "real", "--stop-after",
                                        "900000", "--forward", "0:80", "--wifi-ap", "home:wpa2:secret:-50",
                                        "--wifi-forward", std::to_string(wifi_port) + ":80"});
    const std::string usb = local(sim.port());
    wait_for_server(sim.port());
    const std::string join =
        R"(-X POST -d '{"ssid":"home","password":"secret","security":"WPA2","ip_config":{"ip_method":"static",)"
        R"("ip_type":"ipv4","address":"10.0.2.99","mask":"255.255.255.0","gateway":"10.0.2.2"}}' )";
    EXPECT_EQ(curl(join + usb + "/api/wifi/connect", 60), "{\"result\":\"OK\"}\n");
    const std::string status = curl(usb + "/api/wifi/status");
    EXPECT_NE(status.find("\"address\":\t\"10.0.2.99\""), std::string::npos) << status;
    EXPECT_EQ(curl(local(wifi_port) + "/api/version", 10), "{\"api_semver\":\"12.0.0\"}\n");
}

// While a join waits 30 s for an address that never comes, the server answers other requests (in
// real time, so that the wait is one a client sees).
TEST(Wifi, TheServerAnswersWhileAJoinWaitsForItsAddress) {
    ForwardedSim sim(ORVEX_SIM_BINARY, {"--data", fresh_folder("wifi_wait"), "--time", "real", "--stop-after",
                                        "900000", "--forward", "0:80", "--wifi-ap", "home:wpa2:secret:-50",
                                        "--wifi-events", "0:dhcp off"});
    const std::string usb = local(sim.port());
    wait_for_server(sim.port());
    // curl blocks until the reply, so the join runs on its own thread. Its limit of 120 s is well
    // above the 30 s wait, so the device's error arrives before curl gives up. The future is
    // declared after the simulator and is destroyed first; its destructor waits for curl, so the
    // captured usb outlives the call even when an assertion leaves early.
    auto join = std::async(std::launch::async, [&] { return curl(kJoin + usb + "/api/wifi/connect", 120); });
    // A timeout here means that the join is still pending. Had it already ended, the requests
    // below would prove nothing about a server with a waiting join.
    ASSERT_EQ(join.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    EXPECT_EQ(curl(usb + "/api/version"), "{\"api_semver\":\"12.0.0\"}\n");
    const std::string status = curl(usb + "/api/wifi/status");
    EXPECT_TRUE(status.find("connecting") != std::string::npos || status.find("disconnected") != std::string::npos)
        << status;
    EXPECT_EQ(join.get(), "{\"error\":\"DHCP error\"}\n");
}

// Scans queue behind each other; a fifth request waiting for the service at once is refused, and a
// client that gives up before its answer leaves nothing behind.
TEST(Wifi, AtMostFourRequestsWaitForTheServiceAtOnce) {
    ForwardedSim sim(ORVEX_SIM_BINARY, {"--data", fresh_folder("wifi_cap"), "--time", "real", "--stop-after",
                                        "900000", "--forward", "0:80", "--wifi-ap", "home:wpa2:secret:-50"});
    const std::string url = local(sim.port()) + "/api/wifi/networks";
    wait_for_server(sim.port());
    // curl reports the status 000 when no HTTP reply came, here because -m 1 ends it after one
    // second.
    EXPECT_EQ(curl_status("-m 1 " + url), "000") << "the first client gives up within the scan";
    std::this_thread::sleep_for(std::chrono::seconds(1));  // its scan ends meanwhile and frees its slot
    std::vector<std::future<std::string>> scans;
    // All six are started before the first get(), so they compete for the four places instead of
    // running one after another.
    for (int i = 0; i < 6; i++) scans.push_back(std::async(std::launch::async, [&] { return curl(url, 60); }));
    int answered = 0, refused = 0;
    for (auto& scan : scans) {
        const std::string reply = scan.get();
        if (reply.find("\"count\":\t1") != std::string::npos) answered++;
        if (reply == "{\"error\":\"Too many Wi-Fi requests in flight\"}\n") refused++;
    }
    // The split is not fixed: a request that arrives after an earlier scan has ended finds a free
    // place. Four answered and two refused passes, and so does five and one.
    EXPECT_GE(answered, 4);
    EXPECT_GE(refused, 1);
    // A reply that is neither a list with one network nor the refusal, such as an empty one from a
    // failed curl, makes the sum less than 6.
    EXPECT_EQ(answered + refused, 6);
    EXPECT_NE(curl(url, 60).find("\"ssid\":\t\"home\""), std::string::npos) << "every job was let go";
}

TEST(Wifi, ConnectBodiesThatBreakARuleAreRefusedWithTheirText) {
    ForwardedSim sim(ORVEX_SIM_BINARY, {"--data", fresh_folder("wifi_body"), "--time", "real", "--stop-after",
                                        "900000", "--forward", "0:80", "--wifi-ap", "home:wpa2:secret:-50"});
    const std::string url = local(sim.port()) + "/api/wifi/connect";
    wait_for_server(sim.port());
    // Both lengths are one past their limit: 33 bytes against 32 for the name, 64 characters
    // against 63 for the password.
    const std::string long_ssid(33, 's');
    const std::string long_password(64, 'p');
    // The error is the text as it stands inside the JSON reply, escapes included: the mode W"PA is
    // sent as W\"PA and must come back escaped the same way.
    struct Case {
        std::string body;
        std::string error;
    } cases[] = {
        {R"({"password":"x","security":"WPA2","ip_config":{"ip_method":"dhcp"}})", "Key ssid is missing"},
        {R"({"ssid":"a","password":"x","security":"Unsupported","ip_config":{"ip_method":"dhcp"}})",
         "Unsupported is not valid security mode"},
        {R"({"ssid":"a","password":"x","security":"WPA2"})", "ip_config is missing"},
        {R"({"ssid":"a","password":"x","security":"WPA2","ip_config":{"ip_method":"auto"}})",
         "auto is not valid ip_method"},
        {R"({"ssid":"a","password":"x","security":"WPA2","ip_config":{"ip_method":"static","ip_type":"ipv4",)"
         R"("address":"10.0.0.256","mask":"255.0.0.0","gateway":"10.0.0.1"}})",
         "Unable to parse 10.0.0.256 as a valid ip"},
        {R"({"ssid":"a","password":"x","security":"WPA2","ip_config":{"ip_method":"static","ip_type":"ipv4",)"
         R"("address":"10.0.0.5","mask":"255.0.0.0"}})",
         "Key gateway is missing"},
        {R"({"ssid":")" + long_ssid + R"(","password":"x","security":"WPA2","ip_config":{"ip_method":"dhcp"}})",
         "SSID " + long_ssid + " is longer than 32 bytes"},
        {R"({"ssid":"a","password":")" + long_password + R"(","security":"WPA2","ip_config":{"ip_method":"dhcp"}})",
         "The password is longer than 63 characters"},
        {R"({"ssid":"a","password":"x","security":"W\"PA","ip_config":{"ip_method":"dhcp"}})",
         R"(W\"PA is not valid security mode)"},
    };
    for (const Case& c : cases) {
        // The shell gets the body in single quotes, so no case may contain one. The whole reply is
        // compared, which fixes the wording of each error.
        EXPECT_EQ(curl("-X POST --data-binary '" + c.body + "' " + url), "{\"error\":\"" + c.error + "\"}\n") << c.body;
    }
}

// A host program that answers one line (TCP) or one datagram with "hello " and what it got.
class Greeter {
public:
    // Port 0 lets the kernel choose, and port() is valid as soon as the constructor returns. The
    // thread starts last because serve() uses the bound socket; a TCP client that connects before
    // accept waits in the listen queue.
    explicit Greeter(bool udp) : udp_(udp) {
        fd_ = socket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        if (!udp) listen(fd_, 4);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // The descriptor is closed only after the thread has ended, so serve() cannot be left working
    // on a number that was closed or given to another socket.
    ~Greeter() {
        shutdown(fd_, SHUT_RDWR);
        thread_.join();
        close(fd_);
    }
    uint16_t port() const { return port_; }

private:
    // Serves a single request and then ends the thread, so a test can ask each Greeter once. If
    // nothing arrives within 60 s it returns without an answer.
    void serve() {
        pollfd item{fd_, POLLIN, 0};
        if (poll(&item, 1, 60000) <= 0) return;
        char buffer[256];
        if (udp_) {
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t n = recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
            // The last byte of the datagram is dropped as its line end: the six bytes "clock\n"
            // give "hello clock". An empty datagram or a failed receive gives a bare "hello ",
            // since the length never goes below zero.
            const std::string answer = "hello " + std::string(buffer, n > 0 ? static_cast<size_t>(n) - 1 : 0);
            sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
            return;
        }
        const int client = accept(fd_, nullptr, nullptr);
        std::string line;
        char c;
        while (line.find('\n') == std::string::npos && recv(client, &c, 1, 0) == 1) line += c;
        // If the client closed without a newline, find returns npos and substr keeps all that was
        // received.
        const std::string answer = "hello " + line.substr(0, line.find('\n'));
        send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
        close(client);
    }
    bool udp_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};

// The saved network joined at start; the device asks host programs by name, and a datagram to an
// address outside the network goes nowhere.
TEST(Wifi, TheDeviceReachesHostServicesByNameAndNothingElse) {
    // Both services must exist before the run, as their ports go into the --host-service
    // arguments. They answer from their own threads while run_sim_image blocks this one.
    Greeter tcp(false);
    Greeter udp(true);
    // Each command ends in a carriage return, like the Enter key. The third uses a numeric
    // address, so it tests the network's barrier and not the name lookup; the fourth uses a name
    // that no --host-service gives.
    const std::string script =
        "net_ask echo.test 7 device\rnet_ask time.test 123 clock udp\rnet_ask 8.8.8.8 53 out udp\r"
        "net_ask other.test 7 x\r";
    const SimRun run = run_sim_image(
        ORVEX_SIM_TEST_BINARY,
        {"--data", fresh_folder("wifi_names"), "--time", "virtual", "--console", "--stop-after", "60000",
         "--wifi-ap", "home:wpa2:secret:-50", "--host-service", "echo.test:7=" + std::to_string(tcp.port()),
         "--host-service", "time.test:123=" + std::to_string(udp.port()) + "/udp", "--setting",
         R"(wifi.credentials={"ssid":"home","passphrase":"secret","security":"wpa2"})"},
        script);
    EXPECT_NE(run.console.find("answer: hello device"), std::string::npos) << run.console << run.log;
    EXPECT_NE(run.console.find("answer: hello clock"), std::string::npos) << run.console;
    EXPECT_NE(run.console.find("no address for other.test"), std::string::npos) << run.console;
    // Silence alone could have other causes, so the proof that the datagram was stopped is the
    // network's own log line.
    EXPECT_NE(run.log.find("Wi-Fi network: dropped a frame to 8.8.8.8"), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("Connection success"), std::string::npos);
}

TEST(WifiOptions, MalformedOptionsAreRefusedWithUsage) {
    // Each pair spoils one part of an option, for example a missing signal strength, the unknown
    // security wpa9, an empty network name, a strength of 5 where the accepted ones are negative,
    // a forward without the device's port, or an event whose time is no number.
    const std::vector<std::vector<std::string>> cases = {
        {"--wifi-ap", "home:wpa2:secret"}, {"--wifi-ap", "home:wpa9:secret:-50"}, {"--wifi-ap", ":open::-50"},
        {"--wifi-ap", "home:open::5"},     {"--wifi-forward", "80"},              {"--wifi-events", "10:ap-down"},
        {"--wifi-events", "x:dhcp off"},   {"--wifi-events", "10:dhcp maybe"},    {"--wifi-events", "10:rssi home"},
        {"--host-service", "bad name:7=70"},
    };
    for (const auto& arguments : cases) {
        const SimRun run = run_sim(arguments);
        EXPECT_EQ(run.status, 2) << arguments[1];
        EXPECT_NE(run.log.find("usage:"), std::string::npos) << arguments[1];
    }
}

}  // namespace
