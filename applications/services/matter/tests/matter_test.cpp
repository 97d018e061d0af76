// The Matter service against the co-processor model's Matter stack: the start-up data with the
// certificate the selection leads to, the requests and what a failed send leaves, the wait for the
// pairing codes with other frames arriving meanwhile, and the frames it must drop.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "matter/tests/matter_fixture.h"

namespace {

// A payload of the channel as the co-processor would send it.
std::vector<uint8_t> frame_of(uint16_t type, std::vector<uint8_t> payload = {}, size_t size = 538) {
    std::vector<uint8_t> frame(size, 0);
    frame[0] = static_cast<uint8_t>(type & 0xFF);
    frame[1] = static_cast<uint8_t>(type >> 8);
    for (size_t i = 0; i < payload.size() && i + 2 < size; ++i) frame[i + 2] = payload[i];
    return frame;
}

void send_to_device(const std::vector<uint8_t>& frame) {
    coprocessor()->send_frame(MatterChannel::kId, frame.data(), frame.size());
}

std::string certificate_bytes(size_t size, char seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i * 13);
    return bytes;
}

bool logged(const std::string& line) { return firmware_test_log().find(line) != std::string::npos; }

}  // namespace

// The search starts at the selected name and goes towards the end of the list, taking the first
// file with bytes; the co-processor gets at most 511 of them and the board's default version.
TEST_F(MatterTest, InitializationCarriesTheCertificateTheSelectionLeadsTo) {
    struct Case {
        const char* name;
        const char* selection;  // null: no selection file
        std::map<std::string, size_t> files;  // certificate name to size
        size_t expected_length;
        const char* expected_source;  // the file whose bytes go out
        const char* de_facto;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"certification with only production", "certification", {{"production", 300}}, 0, nullptr, "none",
         {"trying \"certification\" (idx 2)", "no certificates available"}},
        {"unknown selection with only dev", "bogus", {{"dev", 296}}, 296, "dev", "dev",
         {"no certificate selected or invalid selection - falling back", "trying \"production\" (idx 0)",
          "trying \"dev\" (idx 1) at \"/ext/apps_assets/matter/cd-dev.der\"", "success"}},
        {"dev never falls back to production", "dev", {{"production", 200}, {"certification", 250}}, 250,
         "certification", "certification", {"trying \"dev\" (idx 1)", "trying \"certification\" (idx 2)"}},
        {"a 700-byte file", nullptr, {{"production", 700}}, 511, "production", "production", {"success"}},
        {"an empty file is passed over", "production", {{"production", 0}, {"dev", 10}}, 10, "dev", "dev", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(host("ext"));
        std::filesystem::create_directories(host("ext"));
        if (c.selection != nullptr) write_host("ext/apps_data/matter/cd_selection.txt", c.selection);
        for (const auto& [name, size] : c.files) {
            write_host("ext/apps_assets/matter/cd-" + name + ".der", certificate_bytes(size, name[0]));
        }
        run([&](Storage*) {
            MatterSrv* matter = start_matter();
            const MatterModelState state = model().state();
            EXPECT_EQ(state.initializations, 1);
            EXPECT_EQ(state.certificate_length, c.expected_length);
            const std::string expected =
                c.expected_source == nullptr ? "" : certificate_bytes(c.expected_length, c.expected_source[0]);
            EXPECT_EQ(std::string(state.certificate.begin(), state.certificate.end()), expected);
            // A blank identity block reports version 0: the default goes out instead.
            EXPECT_EQ(state.hardware_version, 4);
            EXPECT_EQ(state.hardware_version_text, "4.F0.B0.C0");
            EXPECT_STREQ(matter_get_de_facto_cd_selection(matter), c.de_facto);
            EXPECT_STREQ(matter_get_wanted_cd_selection(matter), c.selection == nullptr ? "" : c.selection);
            for (const std::string& line : c.lines) EXPECT_TRUE(logged(line)) << line;
            EXPECT_FALSE(logged("initialization timed out"));
        });
    }
}

// A co-processor that never reports ready costs the start-up its 5 s, and is still asked later.
TEST_F(MatterTest, AnUnansweredInitializationIsLoggedAndLaterRequestsStillGo) {
    run([](Storage*) {
        const uint32_t start = dexi_get_tick();
        MatterSrv* matter = start_matter([](MatterChannel& stack) { stack.answers_initialization = false; });
        EXPECT_GE(dexi_get_tick() - start, 5000u);
        EXPECT_LT(dexi_get_tick() - start, 5500u);
        EXPECT_TRUE(logged("initialization timed out"));
        EXPECT_TRUE(matter_set_switch_state(matter, true));
        EXPECT_TRUE(wait_until([] { return model().state().switch_on; }));
    });
}

// A selection written now is what the next start reads; this start keeps what it read.
TEST_F(MatterTest, TheSelectionIsWrittenForTheNextStart) {
    run([&](Storage* storage) {
        MatterSrv* matter = start_matter();
        EXPECT_TRUE(matter_set_wanted_cd_selection(matter, "certification"));
        EXPECT_EQ(read_file(storage, "/ext/apps_data/matter/cd_selection.txt"), "certification");
        EXPECT_STREQ(matter_get_wanted_cd_selection(matter), "");
    });
}

// Switch, start-up mode, reset and fabrics travel as the model expects them, and a send that the
// link cannot take in its 200 ms reports failure without claiming the new state.
TEST_F(MatterTest, RequestsReachTheStackAndAFailedSwitchSendLeavesTheState) {
    run([](Storage*) {
        MatterSrv* matter = start_matter();
        bool state = true;
        EXPECT_TRUE(matter_get_switch_state(matter, &state));
        EXPECT_FALSE(state);
        EXPECT_TRUE(matter_set_switch_state(matter, true));
        EXPECT_TRUE(matter_set_switch_startup_mode(matter, MatterSwitchStartupModeLast));
        ASSERT_TRUE(wait_until([] { return model().state().startup_mode == 3; }));
        EXPECT_TRUE(model().state().switch_on);

        // The link holds the next frame back: it is handed over, but the one after it finds the
        // link busy for longer than its limit.
        coprocessor()->set_hold_flow_control(true);
        EXPECT_TRUE(matter_factory_reset(matter));
        const uint32_t before = dexi_get_tick();
        EXPECT_FALSE(matter_set_switch_state(matter, false));
        EXPECT_LE(dexi_get_tick() - before, 250u);
        coprocessor()->set_hold_flow_control(false);
        EXPECT_TRUE(logged("Request failed"));
        EXPECT_TRUE(matter_get_switch_state(matter, &state));
        EXPECT_TRUE(state) << "the co-processor never got the off";
        ASSERT_TRUE(wait_until([] { return model().state().resets == 1; }));
        EXPECT_TRUE(model().state().switch_on);
        EXPECT_EQ(matter_commissioned_fabrics(matter).count, 0u);
    });
}

// The codes come within 200 ms; switch reports that come first wait until the codes are taken and
// are then handled in the order they came.
TEST_F(MatterTest, CommissioningTakesTheCodesAndThenTheReportsThatCameBefore) {
    run([](Storage*) {
        MatterSrv* matter = start_matter([](MatterChannel& stack) {
            stack.switch_reports_before_codes = {true, false, true, false};
        });
        EventLog log(matter);
        DexiString* qr_code = dexi_string_alloc();
        DexiString* manual_code = dexi_string_alloc();
        dexi_string_set_str(qr_code, "old");
        EXPECT_EQ(matter_enable_commissioning(matter, qr_code, manual_code), 900u);
        EXPECT_STREQ(dexi_string_get_cstr(qr_code), MatterChannel::kQrCode);
        EXPECT_STREQ(dexi_string_get_cstr(manual_code), MatterChannel::kManualCode);
        EXPECT_TRUE(logged(std::string("QR code: ") + MatterChannel::kQrCode));
        EXPECT_TRUE(logged(std::string("Manual code: ") + MatterChannel::kManualCode));
        EXPECT_EQ(log.events, (std::vector<std::string>{"switch on", "switch off", "switch on", "switch off"}));
        bool state = true;
        EXPECT_TRUE(matter_get_switch_state(matter, &state));
        EXPECT_FALSE(state) << "the last report wins";
        EXPECT_FALSE(logged("Other side is using"));

        // The controller commissions through the window: started, one fabric, complete.
        model().controller_commission(true);
        ASSERT_TRUE(wait_until([&] { return log.events.size() == 6; }));
        EXPECT_EQ(log.events[4], "status 1");
        EXPECT_EQ(log.events[5], "status 2");
        const MatterCommissionedFabrics fabrics = matter_commissioned_fabrics(matter);
        EXPECT_EQ(fabrics.count, 1u);
        EXPECT_EQ(fabrics.last_status, MatterCommissioningStatusComplete);
        EXPECT_GT(fabrics.last_status_at, 0);
        dexi_string_free(qr_code);
        dexi_string_free(manual_code);
    });
}

// An answer that never comes (or is lost on the line) gives the caller its failure in time.
TEST_F(MatterTest, LostPairingCodesFailTheCallerWithinTheLimit) {
    struct Case {
        const char* name;
        std::function<void(MatterChannel&)> lose;
    };
    const Case cases[] = {
        {"stack silent", [](MatterChannel& stack) { stack.answers_commission = false; }},
        {"codes lost", [](MatterChannel&) { coprocessor()->drop_next_frame(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run([&](Storage*) {
            MatterSrv* matter = start_matter();
            c.lose(model());
            DexiString* qr_code = dexi_string_alloc();
            DexiString* manual_code = dexi_string_alloc();
            const uint32_t before = dexi_get_tick();
            EXPECT_EQ(matter_enable_commissioning(matter, qr_code, manual_code), 0u);
            EXPECT_LE(dexi_get_tick() - before, 250u);
            EXPECT_TRUE(logged("Commissioning response timeout"));
            EXPECT_TRUE(logged("Request failed"));
            // The service goes on: the next request is answered.
            EXPECT_TRUE(matter_set_switch_state(matter, true));
            dexi_string_free(qr_code);
            dexi_string_free(manual_code);
        });
    }
}

// Reports update the state; frames of another size, an unknown type or status, and frames that find
// the queue full are logged and dropped, and the service carries on.
TEST_F(MatterTest, ReportsAreKeptAndBadFramesDropped) {
    run([](Storage*) {
        MatterSrv* matter = start_matter();
        EventLog log(matter);
        send_to_device(frame_of(265, {2}));
        send_to_device(frame_of(264, {3}));
        send_to_device(frame_of(259, {1}, 537));
        send_to_device(frame_of(259, {1}, 539));
        send_to_device(frame_of(300, {1}));
        send_to_device(frame_of(264, {4}));
        send_to_device(frame_of(258));  // a late ready report is no frame of this protocol either
        // The unknown type and the late ready report, the last frame sent.
        const auto protocol_errors = [] {
            const std::string text = firmware_test_log();
            size_t count = 0;
            for (size_t at = text.find("different Intercom protocol version"); at != std::string::npos;
                 at = text.find("different Intercom protocol version", at + 1)) {
                ++count;
            }
            return count;
        };
        ASSERT_TRUE(wait_until([&] { return protocol_errors() == 2; }));
        const MatterCommissionedFabrics fabrics = matter_commissioned_fabrics(matter);
        EXPECT_EQ(fabrics.count, 2u);
        EXPECT_EQ(fabrics.last_status, MatterCommissioningStatusFailed);
        EXPECT_EQ(log.events, (std::vector<std::string>{"status 3"}));
        EXPECT_TRUE(logged("Frame of 537 bytes dropped"));
        EXPECT_TRUE(logged("Frame of 539 bytes dropped"));
        EXPECT_TRUE(logged("Commissioning status 4 unknown"));

        // The service is busy with a send the held link cannot take while six reports come: four
        // fit the queue, two are dropped.
        coprocessor()->set_hold_flow_control(true);
        EXPECT_TRUE(matter_set_switch_state(matter, true));
        coprocessor()->schedule_in(50'000, [] {
            for (uint8_t count = 11; count <= 16; ++count) model().set_fabrics(count);
        });
        EXPECT_FALSE(matter_set_switch_state(matter, false));
        coprocessor()->set_hold_flow_control(false);
        EXPECT_TRUE(logged("Frame queue full, frame 265 dropped"));
        EXPECT_TRUE(wait_until([&] { return matter_commissioned_fabrics(matter).count == 14; }))
            << "the first four reports are kept";
        EXPECT_TRUE(matter_set_switch_state(matter, true));
    });
}
