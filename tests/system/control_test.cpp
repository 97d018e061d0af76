// The device's control families from the host, as a phone or a script reaches them through
// --forward: the timer's snapshot and profiles, the time and zone, and the buttons by name and
// over a WebSocket, with curl and Debian's python3-websocket.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "forward_process.h"
#include "panel/png_file.h"
#include "sim_process.h"

namespace {

const std::string kSourceDir = std::string(ORVEX_SOURCE_DIR) + "/tests/system";

std::string run_command(const std::string& command) {
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::array<char, 4096> chunk;
        size_t read = 0;
        while ((read = fread(chunk.data(), 1, chunk.size(), pipe)) > 0) output.append(chunk.data(), read);
        pclose(pipe);
    }
    return output;
}

struct Reply {
    int status = 0;
    std::string body;
};

// Every reply of this test program, one JSON object a line, for the check against the API's
// description.
std::string& replies_seen() {
    static std::string replies;
    return replies;
}

std::string json_text(const std::string& text) {
    std::string out = "\"";
    for (const char ch : text) {
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += ch;
        } else if (static_cast<unsigned char>(ch) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", ch);
            out += escaped;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

// The replies seen so far match docs/api/openapi.yaml: their paths, methods and statuses are
// described and their bodies fit the schemas.
void expect_replies_documented() {
    const std::string file = testing::TempDir() + "/control_replies_" + std::to_string(getpid()) + ".jsonl";
    std::ofstream(file, std::ios::binary) << replies_seen();
    const std::string faults = run_command("/usr/bin/python3 " + kSourceDir + "/openapi_check.py " + kSourceDir +
                                           "/../../docs/api/openapi.yaml " + file + " 2>&1");
    EXPECT_EQ(faults, "") << "replies that the API description does not describe";
}

// One request with curl; the body (when given) comes from a file so any bytes pass unquoted.
Reply http(uint16_t port, const std::string& method, const std::string& path, const std::string& body = "") {
    std::string data;
    if (!body.empty()) {
        const std::string file = testing::TempDir() + "/control_body_" + std::to_string(getpid()) + ".json";
        std::ofstream(file, std::ios::binary) << body;
        data = " --data-binary @" + file;
    }
    const std::string output = run_command("curl -s --max-time 20 -o - -w '\\n%{http_code}' -X " + method + data +
                                           " 'http://127.0.0.1:" + std::to_string(port) + path + "'");
    Reply reply;
    const size_t last = output.rfind('\n');
    if (last == std::string::npos) return reply;
    reply.status = std::atoi(output.c_str() + last + 1);
    reply.body = output.substr(0, last);
    const std::string bare = path.substr(0, path.find('?'));
    replies_seen() += "{\"method\":" + json_text(method) + ",\"path\":" + json_text(bare) +
                      ",\"status\":" + std::to_string(reply.status) + ",\"body\":" + json_text(reply.body) + "}\n";
    return reply;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

size_t count_of(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// The device with the web server forwarded (and, when asked, the console), its log in a file so
// that a long run never fills the pipe the test reads.
struct Device {
    explicit Device(const std::string& name, const std::string& clock, std::vector<std::string> extra = {})
        : folder(fresh_folder(name)),
          sim(ORVEX_SIM_BINARY, [&] {
              std::vector<std::string> arguments = {"--data", folder + "/data", "--time", clock, "--stop-after",
                                                    clock == "virtual" ? "86400000" : "300000", "--log",
                                                    folder + "/device.log", "--forward", "0:80"};
              for (std::string& argument : extra) {
                  if (argument == "FRAMES") argument = folder + "/frames";  // the run's own folder
              }
              arguments.insert(arguments.end(), extra.begin(), extra.end());
              return arguments;
          }()) {
        port = sim.port_to(80);
        // The forward listens once the cable is up, before the server may: wait for an answer.
        for (int attempt = 0; attempt < 100 && http(port, "GET", "/api/version").status != 200; ++attempt) {
            usleep(100 * 1000);
        }
    }
    std::string log() const { return read_file(folder + "/device.log"); }

    std::string folder;
    ForwardedSim sim;
    uint16_t port = 0;
};

TEST(DeviceControl, TheFamiliesAnswerAsTheirServicesSay) {
    Device device("control-replies", "virtual", {"--rtc", "2025-03-30T00:30:00Z"});
    ASSERT_NE(device.port, 0) << device.sim.log();
    struct Case {
        const char* method;
        std::string path;
        std::string body;
        int status;
        std::string reply;
    } cases[] = {
        {"GET", "/api/kuvo/profiles/other", "", 400, "{\"error\":\"Invalid profile slot name\"}\n"},
        {"PUT", "/api/kuvo/profiles/other", "{}", 400, "{\"error\":\"Invalid profile slot name\"}\n"},
        {"PUT", "/api/kuvo/profiles/kuvo", "{\"title\":1}", 400, "{\"error\":\"Failed to parse profile\"}\n"},
        {"PUT", "/api/kuvo/snapshot", "not json", 400, "{\"error\":\"Failed to parse snapshot\"}\n"},
        {"PUT", "/api/kuvo/snapshot", "{\"snapshot\":\"" + std::string(3000, 'x') + "\"}", 413,
         "{\"error\":\"Payload Too Large\"}\n"},
        {"DELETE", "/api/kuvo/snapshot", "", 405, "{\"error\":\"Method Not Allowed\"}\n"},
        {"POST", "/api/time", "", 405, "{\"error\":\"Method Not Allowed\"}\n"},
        {"GET", "/api/time/timestamp", "", 405, "{\"error\":\"Method Not Allowed\"}\n"},
        {"POST", "/api/time/timezone?timezone=Atlantis", "", 400, "{\"error\":\"Bad Request\"}\n"},
        {"POST", "/api/time/timezone?timezone=", "", 400, "{\"error\":\"Bad Request\"}\n"},
        {"POST", "/api/time/timezone", "", 400, "{\"error\":\"Bad Request\"}\n"},
        {"POST", "/api/time/timestamp?timestamp=2100-01-01T00:00:00Z", "", 400, "{\"error\":\"Bad Request\"}\n"},
        {"POST", "/api/time/timestamp?timestamp=1999-12-31T23:59:59Z", "", 400, "{\"error\":\"Bad Request\"}\n"},
        {"POST", "/api/time/timestamp?timestamp=yesterday", "", 400, "{\"error\":\"Bad Request\"}\n"},
        {"POST", "/api/time/timestamp", "", 400, "{\"error\":\"Bad Request\"}\n"},
        {"POST", "/api/input?key=", "", 400, "{\"error\":\"Bad Request\"}\n"},
        {"POST", "/api/input?key=x", "", 400, "{\"error\":\"Bad Request\"}\n"},
        {"POST", "/api/input?key=settingsss", "", 400, "{\"error\":\"Bad Request\"}\n"},
        {"POST", "/api/input", "", 400, "{\"error\":\"Bad Request\"}\n"},
        {"GET", "/api/input", "", 405, "{\"error\":\"Method Not Allowed\"}\n"},
        {"GET", "/api/wifi/status", "", 200, "{\n\t\"state\":\t\"disconnected\"\n}"},
        {"POST", "/api/wifi/connect", "{}", 400, "{\"error\":\"Key ssid is missing\"}\n"},
        {"POST", "/api/wifi/disconnect", "", 400, "{\"error\":\"Already disconnected\"}\n"},
        {"POST", "/api/ble/enable", "", 200, "{\"result\":\"OK\"}\n"},
        {"GET", "/api/ble/status", "", 200, "{\"status\":\"enabled\"}\n"},
        {"POST", "/api/ble/status", "", 405, "{\"error\":\"Method Not Allowed\"}\n"},
        {"POST", "/api/matter/endpoint/1", "{\"type\":\"lamp\",\"state\":true}", 400, "{\"error\":\"Bad Request\"}\n"},
        {"POST", "/api/matter/endpoint/1", "{\"type\":\"switch\"}", 400, "{\"error\":\"Bad Request\"}\n"},
        {"POST", "/api/matter/endpoint/1", "{\"type\":\"switch\",\"state\":1}", 400, "{\"error\":\"Bad Request\"}\n"},
        {"POST", "/api/matter/endpoint/1", "switch on", 400, "{\"error\":\"Bad Request\"}\n"},
        {"POST", "/api/matter/endpoint/1", "{\"type\":\"switch\",\"startup\":\"" + std::string(300, 'x') + "\"}", 413,
         "{\"error\":\"Payload Too Large\"}\n"},
        {"PUT", "/api/matter/endpoint/1", "{}", 405, "{\"error\":\"Method Not Allowed\"}\n"},
        {"POST", "/api/matter/endpoint/1", "{\"type\":\"switch\",\"startup\":\"sometimes\"}", 200, "{\"result\":\"OK\"}\n"},
        {"GET", "/api/matter/endpoint/1", "", 200, "{\"type\":\"switch\",\"state\":false}\n"},
        {"GET", "/api/matter/commissioning", "", 200,
         "{\"fabric_count\":0,\"latest_commissioning_status\":{\"value\":\"never_started\"}}\n"},
        {"PUT", "/api/matter/commissioning", "", 405, "{\"error\":\"Method Not Allowed\"}\n"},
    };
    for (const Case& c : cases) {
        const Reply reply = http(device.port, c.method, c.path, c.body);
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.path << ": " << reply.body;
        EXPECT_EQ(reply.body, c.reply) << c.method << " " << c.path;
    }

    // A prefix names its zone, and the settings keep the table's full name.
    EXPECT_EQ(http(device.port, "POST", "/api/time/timezone?timezone=Berl").status, 200);
    EXPECT_EQ(http(device.port, "GET", "/api/time/timezone").body, "{\"timezone\":\"Berlin\"}\n");
    // Berlin moves to summer time at 01:00 UTC on 2025-03-30. Virtual time runs on between the
    // requests, so each moment lies half an hour from the change.
    ASSERT_EQ(http(device.port, "POST", "/api/time/timestamp?timestamp=2025-03-30T00:30:00Z").status, 200);
    const std::string winter = http(device.port, "GET", "/api/time").body;
    EXPECT_EQ(winter.substr(0, 28), "{\"timestamp\":\"2025-03-30T01:") << winter;
    EXPECT_NE(winter.find("+01:00\"}"), std::string::npos) << winter;
    ASSERT_EQ(http(device.port, "POST", "/api/time/timestamp?timestamp=2025-03-30T01:30:00Z").status, 200);
    const std::string summer = http(device.port, "GET", "/api/time").body;
    EXPECT_EQ(summer.substr(0, 28), "{\"timestamp\":\"2025-03-30T03:") << summer;
    EXPECT_NE(summer.find("+02:00\"}"), std::string::npos) << summer;
    // An offset of minus three and a half hours: 05:35 there is 09:05 UTC, 11:05 in Berlin.
    ASSERT_EQ(http(device.port, "POST", "/api/time/timestamp?timestamp=2025-06-02T05:35:00-03:30").status, 200);
    const std::string june = http(device.port, "GET", "/api/time").body;
    EXPECT_EQ(june.substr(0, 28), "{\"timestamp\":\"2025-06-02T11:") << june;

    // Every zone, sorted by the offset in effect, then by name.
    const std::string list = http(device.port, "GET", "/api/time/tzlist").body;
    EXPECT_EQ(list.rfind("{\"list\":[{\"name\":\"Midway\",\"offset\":\"-11:00\",\"abbr\":\"SST\"},", 0), 0u) << list;
    EXPECT_EQ(count_of(list, "{\"name\":"), 113u);
    EXPECT_NE(list.find("{\"name\":\"Berlin\",\"offset\":\"+02:00\",\"abbr\":\"CEST\"}"), std::string::npos);
    EXPECT_EQ(list.substr(list.size() - 3), "}]}");
    std::vector<int> offsets;  // minutes east of UTC
    for (size_t at = list.find("\"offset\":\""); at != std::string::npos; at = list.find("\"offset\":\"", at + 1)) {
        const std::string offset = list.substr(at + 10, 6);
        const int minutes = std::stoi(offset.substr(1, 2)) * 60 + std::stoi(offset.substr(4, 2));
        offsets.push_back(offset[0] == '-' ? -minutes : minutes);
    }
    EXPECT_TRUE(std::is_sorted(offsets.begin(), offsets.end())) << list;
    expect_replies_documented();
    device.sim.stop();
}

// The profile document the device gives for the first slot, with another timestamp and title.
std::string profile_with(const std::string& document, long long timestamp_ms, const std::string& title) {
    std::string text = document;
    const size_t stamp = text.find("\"profile_timestamp_ms\":");
    text.replace(stamp, text.find('}', stamp) - stamp, "\"profile_timestamp_ms\":" + std::to_string(timestamp_ms));
    const size_t title_at = text.find("\"title\":\"") + 9;
    text.replace(title_at, text.find('"', title_at) - title_at, title);
    return text;
}

// A theme names a folder: a path is no theme.
std::string invalid_theme(std::string document) {
    const size_t theme = document.find("\"theme\":\"") + 9;
    document.replace(theme, document.find('"', theme) - theme, "../etc");
    return document;
}

TEST(DeviceControl, AProfilePutTellsWhatTheTimerDidWithIt) {
    Device device("control-profiles", "virtual", {"--rtc", "2025-06-02T09:05:00Z"});
    ASSERT_NE(device.port, 0) << device.sim.log();
    const Reply own = http(device.port, "GET", "/api/kuvo/profiles/custom");
    ASSERT_EQ(own.status, 200) << own.body;
    const std::string slot_file = device.folder + "/data/ext/apps_data/kuvo_timer/settings_custom.json";
    constexpr long long kNewer = 1748855100000;  // 2025-06-02T09:05:00Z

    EXPECT_EQ(http(device.port, "PUT", "/api/kuvo/profiles/custom", profile_with(own.body, kNewer, "Reading")).body,
              "{\"result\":\"OK\"}\n");
    EXPECT_NE(http(device.port, "GET", "/api/kuvo/profiles/custom").body.find("\"title\":\"Reading\""), std::string::npos);
    const std::string stored = read_file(slot_file);
    ASSERT_NE(stored.find("Reading"), std::string::npos) << stored;

    struct Case {
        const char* name;
        std::string body;
        int status;
        std::string reply;
    } cases[] = {
        {"older than the device's", profile_with(own.body, kNewer - 60000, "Stale"), 409,
         "{\"error\":\"Profile is older than the device's\"}\n"},
        {"fails validation", invalid_theme(profile_with(own.body, kNewer + 60000, "Reading")), 400,
         "{\"error\":\"Invalid profile\"}\n"},
        {"the device's own", profile_with(own.body, kNewer, "Reading"), 200, "{\"result\":\"OK\"}\n"},
    };
    for (const Case& c : cases) {
        const Reply reply = http(device.port, "PUT", "/api/kuvo/profiles/custom", c.body);
        EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body;
        EXPECT_EQ(reply.body, c.reply) << c.name;
        EXPECT_EQ(read_file(slot_file), stored) << c.name << ": the slot file changed";
    }
    expect_replies_documented();
    device.sim.stop();
}

// Red pixels of the work indicator at the front display's left edge.
int work_indicator_red(const std::string& png) {
    PngImage image;
    if (!png_file_read_rgb(png, &image)) return -1;
    int red = 0;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < 3 && x < image.width; ++x) {
            const uint8_t* p = &image.pixels[(y * image.width + x) * 3];
            if (p[0] > 60 && p[0] > 3 * std::max(p[1], p[2])) ++red;
        }
    }
    return red;
}

// The newest picture of the front display that --frames wrote (as the driver sent it).
std::string newest_front(const std::string& folder) {
    std::string newest;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // A picture still being written is a ".tmp" beside its final name.
        const bool picture = name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0;
        if (picture && name.rfind("front-", 0) == 0 && name.find("-leds") == std::string::npos && name > newest) newest = name;
    }
    return newest.empty() ? "" : folder + "/" + newest;
}

// Waits (up to 20 s) until the device's log holds `text` `count` times.
bool wait_for(const Device& device, const std::string& text, size_t count) {
    for (int waited = 0; waited < 200; ++waited) {
        if (count_of(device.log(), text) >= count) return true;
        usleep(100 * 1000);
    }
    return false;
}

TEST(DeviceControl, ARunningIntervalSnapshotBringsUpTheTimer) {
    // Past the greeting, the mode switch goes to Apps: the applications menu is on the screen.
    Device device("control-snapshot", "virtual", {"--rtc", "2025-06-02T09:05:00Z", "--frames", "FRAMES", "--keys",
                                                  "1000:switch 0, 1500:click start, 2500:switch 3"});
    ASSERT_NE(device.port, 0) << device.sim.log();
    ASSERT_TRUE(wait_for(device, "Starting AppsMenu", 1)) << device.log();
    const std::string snapshot =
        "{\"snapshot\":{\"type\":\"INTERVAL\",\"card_id\":\"1b4e28ba-2fa1-11d2-883f-0016d3cca427\",\"is_paused\":false,"
        "\"current_interval\":0,\"current_interval_time_total_ms\":1500000,\"current_interval_time_left_ms\":1500000,"
        "\"interval_settings\":{\"interval_work_ms\":1500000,\"interval_rest_ms\":300000,"
        "\"interval_work_cycles_count\":4,\"is_autostart_enabled\":true},\"kuvo_bar_settings\":{\"theme\":\"kuvo\","
        "\"show_work_phase_only\":false,\"trigger_smart_home\":false}},\"snapshot_timestamp_ms\":1748855160000}";
    EXPECT_EQ(http(device.port, "PUT", "/api/kuvo/snapshot", snapshot).body, "{\"result\":\"OK\"}\n");
    const Reply back = http(device.port, "GET", "/api/kuvo/snapshot");
    EXPECT_NE(back.body.find("\"type\":\"INTERVAL\",\"card_id\":\"1b4e28ba-2fa1-11d2-883f-0016d3cca427\""),
              std::string::npos) << back.body;
    EXPECT_NE(back.body.find("\"interval_work_cycles_count\":4"), std::string::npos) << back.body;
    ASSERT_TRUE(wait_for(device, "Starting Kuvo", 2)) << device.log();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::string front = newest_front(device.folder + "/frames");
    EXPECT_GT(work_indicator_red(front), 0) << front << ": the front shows no work interval";
    expect_replies_documented();
    device.sim.stop();
}

}  // namespace

namespace {

// The button events the console's "input dump" prints, one "KEY TYPE" a line without prefixes.
std::vector<std::string> key_events(const std::string& dump) {
    std::vector<std::string> events;
    for (const std::string& line : lines_of(dump)) {
        const size_t key = line.find("key: InputKey");
        const size_t type = line.find(" type: InputType");
        if (key == std::string::npos || type == std::string::npos) continue;
        events.push_back(line.substr(key + 13, type - key - 13) + " " + line.substr(type + 16));
    }
    return events;
}

std::string ws_keys(uint16_t port, const std::string& steps) {
    std::string output = run_command("/usr/bin/python3 " + kSourceDir + "/ws_keys.py ws://127.0.0.1:" +
                                     std::to_string(port) + "/api/input " + steps);
    while (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
}

// The console session follows the key events while `act` runs; gives the events it printed.
std::vector<std::string> events_during(int console, const std::function<void()>& act) {
    read_until(console, "\x01", 300);  // whatever came before
    act();
    return key_events(read_until(console, "\x01", 1500));
}

using Events = std::vector<std::string>;

// Real time: a host client's pauses are the device's too, so a held key is held as long.
TEST(DeviceControl, ButtonsByNameAndHeldOverAWebSocket) {
    Device device("control-input", "real", {"--forward", "0:23"});
    ASSERT_NE(device.port, 0) << device.sim.log();
    const int console = open_session(device.sim.port_to(23));
    ASSERT_GE(console, 0) << device.log();
    send(console, "input dump\r", 11, MSG_NOSIGNAL);
    ASSERT_NE(read_until(console, "CTRL+C", 5000).find("CTRL+C"), std::string::npos);

    const Events kShortOk = {"Ok Press", "Ok Short", "Ok Release"};
    struct Case {
        const char* name;
        std::function<void()> act;
        Events events;
    } cases[] = {
        {"key s: the first name beginning with it", [&] { http(device.port, "POST", "/api/input?key=s"); },
         {"Start Press", "Start Short", "Start Release"}},
        {"key up: the wheel's down", [&] { http(device.port, "POST", "/api/input?key=up"); },
         {"Down Press", "Down Short", "Down Release"}},
        {"empty key", [&] { EXPECT_EQ(http(device.port, "POST", "/api/input?key=").status, 400); }, {}},
        {"pressed twice, released once",
         [&] { EXPECT_EQ(ws_keys(device.port, "'send:{\"ok\":1}' 'send:{\"ok\":1}' wait:100 'send:{\"ok\":0}'"), "open"); },
         kShortOk},
        {"closed while held", [&] { ws_keys(device.port, "'send:{\"ok\":1}' wait:100 close"); }, kShortOk},
        {"a value that is neither 0 nor 1", [&] { ws_keys(device.port, "'send:{\"ok\":2,\"back\":\"1\"}'"); }, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(events_during(console, c.act), c.events) << c.name;

    // The socket's limits: a message that is no JSON object, and one over the size cap, close it.
    EXPECT_EQ(ws_keys(device.port, "'send:[1]'").rfind("closed", 0), 0u);
    EXPECT_EQ(ws_keys(device.port, "send:" + std::string(300, 'x')), "closed 1009");
    // Four sockets at once; a fifth is refused and the four go on.
    std::vector<FILE*> holders;
    for (int i = 0; i < 4; ++i) {
        holders.push_back(popen(("/usr/bin/python3 " + kSourceDir + "/ws_keys.py ws://127.0.0.1:" +
                                 std::to_string(device.port) + "/api/input wait:3000 >/dev/null 2>&1").c_str(), "r"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(ws_keys(device.port, ""), "refused 503");
    for (FILE* holder : holders) pclose(holder);
    EXPECT_EQ(ws_keys(device.port, "'send:{\"ok\":0}'"), "open") << "the cap freed its places";

    // Held for 700 ms, Ok gives what the device's own button gives for as long a hold.
    const Events held = events_during(console, [&] { ws_keys(device.port, "'send:{\"ok\":1}' wait:700 'send:{\"ok\":0}'"); });
    const SimRun own = run_sim({"--time", "virtual", "--console", "--stop-after", "3000", "--data",
                                fresh_folder("control-own-button"), "--keys", "1000:press ok, 1700:release ok"},
                               "input dump\r");
    Events own_events;
    for (const std::string& event : key_events(own.console)) {
        if (event.rfind("Ok ", 0) == 0) own_events.push_back(event);
    }
    EXPECT_EQ(own_events, (Events{"Ok Press", "Ok Long", "Ok Repeat", "Ok Repeat", "Ok Release"})) << own.console;
    EXPECT_EQ(held, own_events);
    close(console);
    expect_replies_documented();
    device.sim.stop();
}

}  // namespace
