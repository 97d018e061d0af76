// The Matter switch in the whole image: a run of the timer application with the smart-home option
// switches it at the co-processor's Matter stack (in-process, virtual time), and the "matter"
// family reached with curl through --forward while the simulated controller commissions the
// device (real time, as a person runs it).
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "forward_process.h"
#include "kuvo_image_fixture.h"
#include "matter/matter.h"
#include "models/coprocessor/matter_channel.h"
#include "sim_process.h"

namespace {

class MatterSwitchOfTheTimer : public KuvoImageTest {
protected:
    // A single countdown with ten minutes left, started elsewhere just now.
    static KuvoTimerSnapshot work_run(bool smart_home) {
        KuvoTimerSnapshot snapshot{};
        snapshot.type = KuvoTimerSnapshotTypeSimple;
        std::strcpy(snapshot.simple.common.card_id, "5b0e1d7c-3a52-4b8e-9a11-2f4c6d8e0a13");
        snapshot.simple.time_left_ms = 600000;
        std::strcpy(snapshot.app_config.theme_name, "kuvo");
        snapshot.app_config.is_smart_home_enabled = smart_home;
        snapshot.timestamp_ms = static_cast<time_t>(dexi_hal_rtc_get_timestamp_ms());
        return snapshot;
    }

    static bool switch_at_model() { return coprocessor_matter()->state().switch_on; }
};

// The switch is on exactly while a work interval runs unpaused, and only with the option on.
TEST_F(MatterSwitchOfTheTimer, AWorkIntervalWithTheSmartHomeOptionSwitchesItOn) {
    with_coprocessor_ = true;
    for (const bool smart_home : {true, false}) {
        SCOPED_TRACE(smart_home ? "smart home on" : "smart home off");
        run_app(nullptr, [&](KuvoApp*) {
            for (int waited = 0; waited < 100 && !dexi_record_exists(RECORD_MATTER); ++waited) dexi_delay_ms(100);
            ASSERT_TRUE(dexi_record_exists(RECORD_MATTER));
            const KuvoTimerSnapshot run = work_run(smart_home);
            kuvo_timer_set_snapshot(timer_, &run);
            dexi_delay_ms(1500);
            EXPECT_EQ(switch_at_model(), smart_home);
            kuvo_timer_toggle(timer_);  // pause
            dexi_delay_ms(500);
            EXPECT_FALSE(switch_at_model()) << "paused";
            kuvo_timer_toggle(timer_);
            dexi_delay_ms(500);
            EXPECT_EQ(switch_at_model(), smart_home) << "resumed";
        });
    }
}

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

// The status code and body of one curl request.
std::pair<int, std::string> curl(uint16_t port, const std::string& method, const std::string& path,
                                 const std::string& body = "") {
    const std::string data = body.empty() ? "" : " --data '" + body + "'";
    const std::string output = run_command("curl -s --max-time 20 -w '\\n%{http_code}' -X " + method + data +
                                           " http://127.0.0.1:" + std::to_string(port) + path);
    const size_t last = output.rfind('\n');
    if (last == std::string::npos) return {0, output};
    return {std::atoi(output.c_str() + last + 1), output.substr(0, last)};
}

// The device is commissioned as a person would do it: the codes from POST, then a controller that
// takes them (the script tries every few seconds; only a try within the open window counts).
TEST(MatterFamily, CommissioningThroughTheApiRaisesTheFabricCount) {
    char pattern[] = "/tmp/matter-api-XXXXXX";
    const std::string folder = mkdtemp(pattern);
    ForwardedSim sim(ORVEX_SIM_BINARY, {"--data", folder + "/data", "--stop-after", "120000", "--log",
                                        folder + "/device.log", "--forward", "0:80", "--matter",
                                        "6000:matter-commission ok, 12000:matter-commission ok, "
                                        "20000:matter-commission ok, 30000:matter-commission ok"});
    const uint16_t port = sim.port_to(80);
    ASSERT_NE(port, 0);
    for (int attempt = 0; attempt < 100 && curl(port, "GET", "/api/matter/endpoint/1").first != 200; ++attempt) {
        usleep(100 * 1000);
    }
    EXPECT_EQ(curl(port, "GET", "/api/matter/endpoint/1"), std::make_pair(200, std::string("{\"type\":\"switch\",\"state\":false}\n")));
    EXPECT_EQ(curl(port, "POST", "/api/matter/endpoint/1", R"({"type":"switch","state":true,"startup":"sometimes"})").first, 200);
    EXPECT_EQ(curl(port, "GET", "/api/matter/endpoint/1").second, "{\"type\":\"switch\",\"state\":true}\n");
    EXPECT_EQ(curl(port, "GET", "/api/matter/commissioning").second,
              "{\"fabric_count\":0,\"latest_commissioning_status\":{\"value\":\"never_started\"}}\n");

    const auto [status, codes] = curl(port, "POST", "/api/matter/commissioning");
    EXPECT_EQ(status, 200) << codes;
    EXPECT_NE(codes.find("\"qr_code\":\"MT:Y3.13OTB00KA0648G00\""), std::string::npos) << codes;
    EXPECT_NE(codes.find("\"manual_code\":\"21308150046\""), std::string::npos) << codes;
    EXPECT_NE(codes.find("\"available_until\":\""), std::string::npos) << codes;

    std::string fabrics;
    for (int waited = 0; waited < 400; ++waited) {
        fabrics = curl(port, "GET", "/api/matter/commissioning").second;
        if (fabrics.find("\"fabric_count\":1") != std::string::npos) break;
        usleep(100 * 1000);
    }
    EXPECT_EQ(fabrics.substr(0, 81), "{\"fabric_count\":1,\"latest_commissioning_status\":{\"value\":\"completed_successfully\"")
        << fabrics << "\n" << sim.log();
    EXPECT_NE(fabrics.find("\"timestamp\":\""), std::string::npos) << fabrics;

    EXPECT_EQ(curl(port, "DELETE", "/api/matter/commissioning").first, 200);
    usleep(300 * 1000);
    EXPECT_NE(curl(port, "GET", "/api/matter/commissioning").second.find("\"fabric_count\":0"), std::string::npos);
    sim.stop();
    std::filesystem::remove_all(folder);
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(MatterFamily, BadMatterScriptsAreRefusedWithUsage) {
    const struct {
        const char* script;
        const char* problem;
    } cases[] = {
        {"1000:matter-commission maybe", "Matter actions are matter-commission ok|fail"},
        {"1000:matter-switch", "Matter actions are"},
        {"1000:matter-fabrics 256", "Matter actions are"},
        {"1000:phone-pair", "Matter actions are"},
        {"soon:matter-switch on", "a Matter item starts with its device time"},
        {"1000:matter-switch on off", "a Matter item takes at most one argument"},
        {" ; ", "the Matter script is empty"},
    };
    for (const auto& c : cases) {
        const SimRun run = run_sim({"--time", "virtual", "--stop-after", "100", "--data", fresh_folder("bad-matter"),
                                    "--matter", c.script});
        EXPECT_EQ(run.status, 2) << c.script;
        EXPECT_TRUE(has(run.log, std::string("orvex_sim: --matter: ") + c.problem)) << run.log;
    }
}

}  // namespace
