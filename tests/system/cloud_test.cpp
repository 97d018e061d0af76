// The cloud link against the stand-in cloud (tools/cloud: mosquitto and the cloud's own client): a
// new device links through curl and the phone, snapshots travel both ways, a broker restart is
// survived, the token stays sealed and off the wire of a plain connection, and a token nobody asked
// for, or one too long to keep, is refused. Also the back-off between failed attempts and a broker
// that stops answering its PINGREQ, in virtual time.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "forward_process.h"
#include "standin_cloud.h"
#include "http_client.h"
#include "sim_process.h"

namespace {

const std::string kSourceDir = ORVEX_SOURCE_DIR;
// The serial of a blank part (its unique id in the OTP area, as the firmware prints it).
const std::string kSerial = "3638333036345113003a0031";

// Polls the device's log until `text` appears `count` times in all (up to `timeout_ms`).
bool log_reaches(ForwardedSim& sim, const std::string& text, size_t count, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        sim.read_log();
        size_t seen = 0;
        for (size_t at = sim.log().find(text); at != std::string::npos; at = sim.log().find(text, at + 1)) seen++;
        if (seen >= count) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t seen = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) seen++;
    return seen;
}

std::string snapshot(const std::string& card_id, const std::string& timestamp_ms) {
    return "{\"snapshot\":{\"type\":\"INTERVAL\",\"card_id\":\"" + card_id +
           "\",\"is_paused\":false,\"current_interval\":0,\"current_interval_time_total_ms\":1500000,"
           "\"current_interval_time_left_ms\":1500000,\"interval_settings\":{\"interval_work_ms\":1500000,"
           "\"interval_rest_ms\":300000,\"interval_work_cycles_count\":4,\"is_autostart_enabled\":true},"
           "\"kuvo_bar_settings\":{\"theme\":\"kuvo\",\"show_work_phase_only\":false,\"trigger_smart_home\":false}},"
           "\"snapshot_timestamp_ms\":" + timestamp_ms + "}";
}

TEST(CloudLink, ANewDeviceLinksThroughCurlAndThePhoneAndKeepsItsSnapshotInStep) {
    const std::string folder = fresh_folder("cloud-link");
    StandinCloud cloud(folder + "/cloud");
    ASSERT_FALSE(cloud.plain_options.empty()) << cloud.output();
    std::vector<std::string> arguments = {"--data", folder + "/device", "--time", "real", "--forward", "0:80",
                                          "--rtc", "2025-06-02T09:05:00Z", "--stop-after", "200000",
                                          "--keys", "1000:switch 0, 1500:click start, 2500:switch 3"};
    arguments.insert(arguments.end(), cloud.plain_options.begin(), cloud.plain_options.end());
    ForwardedSim sim(ORVEX_SIM_BINARY, arguments);
    ASSERT_NE(sim.port(), 0) << sim.log();
    wait_for_server(sim.port());
    const std::string api = "http://127.0.0.1:" + std::to_string(sim.port()) + "/api/account";
    ASSERT_TRUE(log_reaches(sim, "MQTT Connected", 1, 20000)) << sim.log();
    ASSERT_TRUE(log_reaches(sim, "Starting AppsMenu", 1, 20000)) << sim.log();  // past the greeting
    EXPECT_EQ(curl(api + "/status"), "{\"status\":\"connected\"}\n");
    EXPECT_EQ(curl(api + "/info"), "{\"linked\":false}\n");

    // A token nobody asked for is refused, even from the cloud's own side of the broker.
    const std::string token_topic = "devices/" + kSerial + "/down/v1/link/token";
    cloud.send("cloud send " + token_topic + " {\"session_id\":\"s0\",\"token\":\"t0\",\"email\":\"e@x.test\",\"user_id\":\"u0\"}");
    EXPECT_TRUE(log_reaches(sim, "Link token refused: no link code outstanding", 1, 10000)) << sim.log();
    EXPECT_EQ(curl(api + "/info"), "{\"linked\":false}\n");

    // The link: the device asks, curl shows the code, the owner types it into the phone.
    const std::string link = curl("-X POST " + api + "/link");
    std::smatch code;
    ASSERT_TRUE(std::regex_search(link, code, std::regex("\\{\"code\":\"([A-Z0-9]{4})\",\"expires_at\":[0-9]+\\}\n")))
        << link << sim.log();
    EXPECT_FALSE(cloud.wait_for("otp " + kSerial + " " + code[1].str(), 5000).empty()) << cloud.output();
    // While the code is outstanding, a token too long to keep is refused, not cut.
    cloud.send("cloud send " + token_topic + " {\"session_id\":\"s0\",\"token\":\"" + std::string(513, 't') +
               "\",\"email\":\"e@x.test\",\"user_id\":\"u0\"}");
    EXPECT_TRUE(log_reaches(sim, "Link token refused: a field is too long", 1, 10000)) << sim.log();
    cloud.send("phone link " + code[1].str() + " o\"wner\\@example.test");
    const std::string linked = cloud.wait_for("linked " + kSerial, 10000);
    ASSERT_FALSE(linked.empty()) << cloud.output();
    const std::string session_id = linked.substr(linked.rfind(' ') + 1);
    ASSERT_TRUE(log_reaches(sim, "MQTT Connected", 2, 20000)) << sim.log();
    EXPECT_EQ(count_of(sim.log(), "Link done!"), 1u);
    EXPECT_EQ(curl(api + "/info"), "{\"linked\":true,\"id\":\"" + session_id +
                                       "\",\"email\":\"o\\\"wner\\\\@example.test\",\"user_id\":\"user-1\"}\n");
    EXPECT_EQ(curl(api + "/link -X POST"), "{\"error\":\"Already linked\"}\n");
    // Over "mqtt://" the linked device logs in without its token.
    EXPECT_NE(sim.log().find("Logging in without the token: the connection is not encrypted"), std::string::npos);

    // A snapshot from the phone starts the timer; one put on the device reaches the cloud.
    cloud.send("phone snapshot " + kSerial + " " + snapshot("1b4e28ba-2fa1-11d2-883f-0016d3cca427", "1748855160000"));
    EXPECT_TRUE(log_reaches(sim, "Starting Kuvo", 1, 10000)) << sim.log();
    const std::string device_card = "2c5f39cb-3fa1-11d2-883f-0016d3cca428";
    EXPECT_EQ(curl("-X PUT --data-binary '" + snapshot(device_card, "1748855170000") + "' http://127.0.0.1:" +
                   std::to_string(sim.port()) + "/api/kuvo/snapshot"),
              "{\"result\":\"OK\"}\n");
    const std::string up = cloud.wait_for(device_card, 10000);
    EXPECT_EQ(up.rfind("up " + kSerial + " kuvo/snapshot ", 0), 0u) << cloud.output();

    // The broker goes away and comes back: the device is linked again without anyone's help.
    cloud.send("broker restart");
    EXPECT_FALSE(cloud.wait_for("broker restarted", 20000).empty()) << cloud.output();
    ASSERT_TRUE(log_reaches(sim, "MQTT Connected", 3, 30000)) << sim.log();
    EXPECT_EQ(curl(api + "/status"), "{\"status\":\"connected\"}\n");
    cloud.send("show snapshot " + kSerial);
    EXPECT_NE(cloud.wait_for("snapshot " + kSerial, 5000).find(device_card), std::string::npos) << cloud.output();

    // A profile change reconnects at once (the local profile names the same computer's port 1883).
    const size_t connected_before = count_of(sim.log(), "MQTT Connected");
    EXPECT_EQ(curl("-X POST '" + api + "/profile?profile=l'"), "{\"result\":\"OK\"}\n");
    EXPECT_EQ(curl(api + "/profile"), "{\"profile\":\"local\"}\n");
    EXPECT_TRUE(log_reaches(sim, "MQTT Connected", connected_before + 1, 3000)) << sim.log();
    sim.stop();

    // The token is on the card only sealed, and never in the log.
    const std::string sessions = read_file(folder + "/cloud/sessions.json");
    std::smatch token;
    ASSERT_TRUE(std::regex_search(sessions, token, std::regex("\"token\": \"([^\"]+)\""))) << sessions;
    const std::string state = read_file(folder + "/device/ext/apps_data/mqtt/state.json");
    ASSERT_FALSE(state.empty());
    EXPECT_EQ(state.substr(0, 4), "SEAL");
    EXPECT_EQ(state.find(session_id), std::string::npos);
    EXPECT_EQ(state.find(token[1].str()), std::string::npos);
    EXPECT_EQ(sim.log().find(token[1].str()), std::string::npos);
}

// Unsubscribing reconnects once, and the broker's new session no longer carries the topic: the
// test image's "mqtt_topic" watches two session topics, drops one, and the cloud sends on both;
// the message on the kept topic is the sign that the dropped one's would have come by then.
TEST(CloudLink, AnUnsubscribedTopicStopsAfterOneReconnection) {
    const std::string folder = fresh_folder("cloud-unsubscribe");
    StandinCloud cloud(folder + "/cloud");
    ASSERT_FALSE(cloud.plain_options.empty()) << cloud.output();
    std::vector<std::string> arguments = {"--data", folder + "/device", "--time", "real", "--forward", "0:80",
                                          "--forward", "0:23", "--stop-after", "200000"};
    arguments.insert(arguments.end(), cloud.plain_options.begin(), cloud.plain_options.end());
    ForwardedSim sim(ORVEX_SIM_TEST_BINARY, arguments);
    const uint16_t web = sim.port_to(80);
    ASSERT_NE(web, 0) << sim.log();
    const int console = open_session(sim.port_to(23));
    ASSERT_GE(console, 0) << sim.log();
    ASSERT_TRUE(log_reaches(sim, "MQTT Connected", 1, 20000)) << sim.log();
    const std::string link = curl("-X POST http://127.0.0.1:" + std::to_string(web) + "/api/account/link");
    std::smatch code;
    ASSERT_TRUE(std::regex_search(link, code, std::regex("\"code\":\"([A-Z0-9]{4})\""))) << link << sim.log();
    cloud.send("phone link " + code[1].str());
    ASSERT_FALSE(cloud.wait_for("linked " + kSerial, 10000).empty()) << cloud.output();
    ASSERT_TRUE(log_reaches(sim, "MQTT Connected", 2, 20000)) << sim.log();

    auto command = [&](const std::string& line) {
        const std::string text = line + "\r";
        (void)!write(console, text.data(), text.size());
        return read_until(console, ">: ", 10000);
    };
    EXPECT_NE(command("mqtt_topic watch kuvo/dropped").find("watching kuvo/dropped"), std::string::npos);
    EXPECT_NE(command("mqtt_topic watch kuvo/kept").find("watching kuvo/kept"), std::string::npos);
    // Subscribed while linked, both are active at once: their messages reach the device.
    for (const char* topic : {"kuvo/dropped", "kuvo/kept"}) {
        cloud.send("phone send " + kSerial + " " + topic + " before-" + (topic + 5));
        EXPECT_TRUE(log_reaches(sim, std::string("Topic ") + topic + " got: before-" + (topic + 5), 1, 10000))
            << sim.log();
    }
    EXPECT_EQ(count_of(sim.log(), "MQTT Connected"), 2u) << "subscribing reconnected";

    EXPECT_NE(command("mqtt_topic drop kuvo/dropped").find("dropped kuvo/dropped"), std::string::npos);
    ASSERT_TRUE(log_reaches(sim, "MQTT Connected", 3, 10000)) << sim.log();
    cloud.send("phone send " + kSerial + " kuvo/dropped after-dropped");
    cloud.send("phone send " + kSerial + " kuvo/kept after-kept");
    EXPECT_TRUE(log_reaches(sim, "Topic kuvo/kept got: after-kept", 1, 10000)) << sim.log();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    sim.read_log();
    EXPECT_EQ(sim.log().find("after-dropped"), std::string::npos) << sim.log();
    EXPECT_EQ(count_of(sim.log(), "MQTT Connected"), 3u) << "one reconnection, and only one:\n" << sim.log();
    EXPECT_EQ(count_of(sim.log(), "MQTT Connection closed"), 2u) << sim.log();  // the link's, the unsubscribe's
    close(console);
}

// Over "mqtts://" the custom profile presents its own identity files (which the stand-in cloud
// made for the device's serial), which the stand-in's TLS front requires and whose name becomes the
// device's user at the broker; linked, it logs in with its token (inside TLS).
TEST(CloudLink, OverTlsTheDeviceIsKnownByItsCertificateAndLogsInWithItsToken) {
    const std::string folder = fresh_folder("cloud-tls");
    StandinCloud cloud(folder + "/cloud");
    ASSERT_FALSE(cloud.tls_options.empty()) << cloud.output();
    char now[32];
    const time_t seconds = time(nullptr);
    strftime(now, sizeof now, "%Y-%m-%dT%H:%M:%SZ", gmtime(&seconds));  // the certificates are new
    std::vector<std::string> arguments = {"--data", folder + "/device", "--time", "real", "--forward", "0:80",
                                          "--rtc", now, "--stop-after", "200000"};
    arguments.insert(arguments.end(), cloud.tls_options.begin(), cloud.tls_options.end());
    ForwardedSim sim(ORVEX_SIM_BINARY, arguments);
    ASSERT_NE(sim.port(), 0) << sim.log();
    wait_for_server(sim.port());
    const std::string api = "http://127.0.0.1:" + std::to_string(sim.port()) + "/api/account";
    ASSERT_TRUE(log_reaches(sim, "MQTT Connected", 1, 20000)) << sim.log();
    const std::string link = curl("-X POST " + api + "/link");
    std::smatch code;
    ASSERT_TRUE(std::regex_search(link, code, std::regex("\"code\":\"([A-Z0-9]{4})\""))) << link << sim.log();
    cloud.send("phone link " + code[1].str());
    ASSERT_FALSE(cloud.wait_for("linked " + kSerial, 10000).empty()) << cloud.output();
    ASSERT_TRUE(log_reaches(sim, "MQTT Connected", 2, 20000)) << sim.log();
    EXPECT_EQ(curl(api + "/info").rfind("{\"linked\":true,", 0), 0u);
    sim.stop();
    EXPECT_EQ(sim.log().find("Logging in without the token"), std::string::npos) << sim.log();
    // The broker knows the device by its certificate's name, not by the user name it sent.
    const std::string broker = read_file(folder + "/cloud/broker.log");
    EXPECT_NE(broker.find("u'" + kSerial + "'"), std::string::npos) << broker;
    EXPECT_EQ(broker.find("u'KuvoBar device"), std::string::npos) << broker;
}

// In virtual time too: the stand-in's TLS front answers in parts (session tickets first, then the
// broker's CONNACK), and device time waits for the whole answer instead of running out the 30 s
// answer deadline in a moment of host time.
TEST(CloudLink, OverTlsInVirtualTimeTheBrokerIsReached) {
    const std::string folder = fresh_folder("cloud-tls-virtual");
    StandinCloud cloud(folder + "/cloud");
    ASSERT_FALSE(cloud.tls_options.empty()) << cloud.output();
    char now[32];
    const time_t seconds = time(nullptr);
    strftime(now, sizeof now, "%Y-%m-%dT%H:%M:%SZ", gmtime(&seconds));
    // Over the USB cable (the options as printed), and over Wi-Fi by the broker's name.
    std::string tls_port;
    for (const std::string& option : cloud.tls_options) {
        if (option.rfind("8883=", 0) == 0) tls_port = option.substr(5);
    }
    ASSERT_FALSE(tls_port.empty()) << cloud.output();
    const struct {
        const char* name;
        std::vector<std::string> network;
    } cases[] = {
        {"USB", cloud.tls_options},
        {"Wi-Fi",
         {"--wifi-ap", "home:wpa2:secret:-50", "--setting",
          R"(wifi.credentials={"ssid":"home","passphrase":"secret","security":"wpa2"})", "--host-service",
          "mqtt.cloud.test:8883=" + tls_port, "--setting", "mqtt.profile=custom", "--setting",
          "mqtt.custom_url=mqtts://mqtt.cloud.test:8883"}},
    };
    // The card's files (the CA bundle, the device's identity) are the same on both networks.
    std::vector<std::string> card_files;
    for (size_t i = 0; i + 1 < cloud.tls_options.size(); i++) {
        if (cloud.tls_options[i] == "--card-file") card_files.insert(card_files.end(), {"--card-file", cloud.tls_options[i + 1]});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments = {"--data", folder + "/device-" + c.name, "--time", "virtual", "--rtc", now,
                                              "--stop-after", "40000"};
        arguments.insert(arguments.end(), c.network.begin(), c.network.end());
        if (std::string(c.name) == "Wi-Fi") arguments.insert(arguments.end(), card_files.begin(), card_files.end());
        const SimRun run = run_sim(arguments);
        EXPECT_NE(run.log.find("MQTT Connected"), std::string::npos) << run.log;
        EXPECT_EQ(run.log.find("did not answer within 30 s"), std::string::npos) << run.log;
    }
}

// Over Wi-Fi: the connection closes when the access point goes and opens again once the device
// has joined it anew, with no attempts while Wi-Fi is down.
TEST(CloudLink, AWifiLossClosesTheConnectionAndItsReturnOpensOne) {
    const std::string folder = fresh_folder("cloud-wifi");
    StandinCloud cloud(folder + "/cloud");
    const std::string plain = cloud.plain_options[3];  // "1883=PORT" of the USB computer's service
    ASSERT_EQ(plain.rfind("1883=", 0), 0u) << plain;
    const SimRun run = run_sim({"--data", folder + "/device", "--time", "virtual", "--stop-after", "200000",
                                "--wifi-ap", "home:wpa2:secret:-50", "--setting",
                                R"(wifi.credentials={"ssid":"home","passphrase":"secret","security":"wpa2"})",
                                "--wifi-events", "20000:ap-down home, 120000:ap-up home", "--host-service",
                                "mqtt.cloud.test:" + plain, cloud.plain_options[0], cloud.plain_options[1],
                                "--setting", "mqtt.profile=custom", "--setting",
                                "mqtt.custom_url=mqtt://mqtt.cloud.test:1883"});
    std::vector<std::pair<long, std::string>> events;
    const std::regex line("^([0-9]+) .*(MQTT Connected|MQTT Connection closed|Wi-Fi lost: closing the connection|"
                          "Connection success)");
    for (const std::string& text : lines_of(run.log)) {
        std::smatch match;
        if (std::regex_search(text, match, line)) events.emplace_back(std::stol(match[1].str()), match[2].str());
    }
    std::vector<std::string> kinds;
    for (const auto& event : events) kinds.push_back(event.second);
    EXPECT_EQ(kinds, (std::vector<std::string>{"Connection success", "MQTT Connected", "MQTT Connection closed",
                                               "Wi-Fi lost: closing the connection", "Connection success",
                                               "MQTT Connected"}))
        << run.log;
    ASSERT_EQ(events.size(), 6u);
    EXPECT_NEAR(events[3].first, 20000, 50);
    EXPECT_NEAR(events[5].first, events[4].first, 100);  // at once when Wi-Fi is back
}

// The broker's port refuses every attempt: the waits double from 2 s and stay at 60 s.
TEST(CloudLink, FailedAttemptsWaitTwoSecondsDoublingToAMinute) {
    const std::string folder = fresh_folder("cloud-backoff");
    const std::string ca = folder + "/ca.pem";
    std::FILE* file = std::fopen(ca.c_str(), "w");
    std::fputs("-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n", file);
    std::fclose(file);
    // Port 1 of the host: nothing listens there, so the computer refuses each connection at once.
    const SimRun run = run_sim({"--data", folder + "/device", "--time", "virtual", "--stop-after", "400000",
                                "--card-file", "/ext/apps_assets/ca/cacert.pem=" + ca, "--host-service", "1883=1",
                                "--setting", "mqtt.profile=custom", "--setting", "mqtt.custom_url=mqtt://10.0.4.21:1883"});
    std::vector<long> closes;
    const std::regex line("^([0-9]+) .*MQTT Connection closed");
    for (const std::string& text : lines_of(run.log)) {
        std::smatch match;
        if (std::regex_search(text, match, line)) closes.push_back(std::stol(match[1].str()));
    }
    ASSERT_GE(closes.size(), 11u) << run.log;
    const std::vector<long> expected = {2, 4, 8, 16, 32, 60, 60, 60, 60, 60};
    for (size_t i = 0; i < expected.size(); i++) {
        EXPECT_NEAR(closes[i + 1] - closes[i], expected[i] * 1000, 50) << "wait " << i + 1;
    }
}

// A broker of a few lines that takes the connection (CONNACK, SUBACK) and then answers nothing:
// no PINGRESP, no link code.
class SilentBroker {
public:
    explicit SilentBroker(const std::string& folder) {
        std::filesystem::create_directories(folder);
        const std::string script = folder + "/silent_broker.py";
        std::FILE* file = std::fopen(script.c_str(), "w");
        std::fputs(
            "import socket, sys, threading\n"
            "server = socket.socket(); server.bind(('127.0.0.1', 0)); server.listen(4)\n"
            "print(server.getsockname()[1], flush=True)\n"
            "def serve(c):\n"
            "    while True:\n"
            "        head = c.recv(1)\n"
            "        if not head: return\n"
            "        n, shift = 0, 0\n"
            "        while True:\n"
            "            b = c.recv(1)[0]; n |= (b & 127) << shift; shift += 7\n"
            "            if b < 128: break\n"
            "        body = b''\n"
            "        while len(body) < n: body += c.recv(n - len(body))\n"
            "        if head[0] >> 4 == 1: c.sendall(bytes([0x20, 3, 0, 0, 0]))\n"
            "        if head[0] >> 4 == 8: c.sendall(bytes([0x90, 4]) + body[:2] + bytes([0, 2]))\n"
            "while True:\n"
            "    c, _ = server.accept(); threading.Thread(target=serve, args=(c,), daemon=True).start()\n",
            file);
        std::fclose(file);
        int from_broker[2];
        if (pipe(from_broker) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(from_broker[1], 1);
            execl("/usr/bin/python3", "python3", script.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(from_broker[1]);
        char text[16] = "";
        if (read(from_broker[0], text, sizeof text - 1) > 0) port = std::string(text, strcspn(text, "\n"));
        close(from_broker[0]);
        ca = folder + "/ca.pem";
        file = std::fopen(ca.c_str(), "w");
        std::fputs("-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n", file);
        std::fclose(file);
    }
    ~SilentBroker() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    // The simulator options that make it the device's broker, on the computer on the USB cable.
    std::vector<std::string> options() const {
        return {"--card-file", "/ext/apps_assets/ca/cacert.pem=" + ca, "--host-service", "1883=" + port,
                "--setting", "mqtt.profile=custom", "--setting", "mqtt.custom_url=mqtt://10.0.4.21:1883"};
    }

    std::string port;
    std::string ca;

private:
    pid_t pid_ = -1;
};

// The device's PINGREQ after 10 minutes gets no PINGRESP: 30 s later the device closes and tries
// again.
TEST(CloudLink, APingWithoutAnswerEndsTheConnectionAfterThirtySeconds) {
    const std::string folder = fresh_folder("cloud-silent");
    SilentBroker broker(folder + "/broker");
    ASSERT_FALSE(broker.port.empty());
    std::vector<std::string> arguments = {"--data", folder + "/device", "--time", "virtual", "--stop-after", "700000"};
    const std::vector<std::string> options = broker.options();
    arguments.insert(arguments.end(), options.begin(), options.end());
    const SimRun run = run_sim(arguments);
    std::smatch connected, silent, closed;
    ASSERT_TRUE(std::regex_search(run.log, connected, std::regex("\n([0-9]+) .*MQTT Connected"))) << run.log;
    ASSERT_TRUE(std::regex_search(run.log, silent, std::regex("\n([0-9]+) .*MQTT broker did not answer within 30 s")))
        << run.log;
    EXPECT_NEAR(std::stol(silent[1].str()) - std::stol(connected[1].str()), 630000, 50) << run.log;
    ASSERT_TRUE(std::regex_search(run.log, closed, std::regex("\n([0-9]+) .*MQTT Connection closed"))) << run.log;
    EXPECT_NEAR(std::stol(closed[1].str()), std::stol(silent[1].str()), 50);
}

// A link request to a cloud that sends no code is answered after 3 s.
TEST(CloudLink, ALinkRequestToASilentCloudGivesUpAfterThreeSeconds) {
    const std::string folder = fresh_folder("cloud-no-code");
    SilentBroker broker(folder + "/broker");
    ASSERT_FALSE(broker.port.empty());
    std::vector<std::string> arguments = {"--data", folder + "/device", "--time", "real", "--forward", "0:80",
                                          "--stop-after", "60000"};
    const std::vector<std::string> options = broker.options();
    arguments.insert(arguments.end(), options.begin(), options.end());
    ForwardedSim sim(ORVEX_SIM_BINARY, arguments);
    ASSERT_NE(sim.port(), 0) << sim.log();
    wait_for_server(sim.port());
    ASSERT_TRUE(log_reaches(sim, "MQTT Connected", 1, 20000)) << sim.log();
    const auto start = std::chrono::steady_clock::now();
    const std::string reply = curl("-X POST http://127.0.0.1:" + std::to_string(sim.port()) + "/api/account/link");
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(reply, "{\"error\":\"PIN request timeout\"}\n");
    EXPECT_GE(waited, std::chrono::milliseconds(2900));
    EXPECT_EQ(curl_status("-X POST http://127.0.0.1:" + std::to_string(sim.port()) + "/api/account/link"), "500");
}

// Twenty devices against one broker over "mqtts://", each with its own key store identity: each
// links, snapshots go both ways, the broker restarts once, and each ends linked with the cloud's
// copy of its own snapshot; none gets another's messages.
TEST(CloudLink, AFleetOfTwentyDevicesSharesOneBroker) {
    const std::string output = run_command("/usr/bin/python3 " + kSourceDir + "/tools/cloud/fleet 20 --tls --sim " +
                                           ORVEX_SIM_BINARY + " --folder " + fresh_folder("cloud-fleet") + " 2>&1");
    EXPECT_NE(output.find("fleet: all checks held"), std::string::npos) << output;
    EXPECT_NE(output.find("(20 devices, linked side by side)"), std::string::npos) << output;
}

}  // namespace
