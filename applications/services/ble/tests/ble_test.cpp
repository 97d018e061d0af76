// The BLE service against the co-processor model's Bluetooth stack and phone, in virtual time:
// start-up and the GATT database, the commands with the local status rules, bounded calls, the
// battery and device events values, and what the peer may send without halting the device.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "ble/ble_frame.h"
#include "ble/tests/ble_fixture.h"
#include "dexi_hal/version.h"

namespace {

constexpr uint8_t kInit = 1, kEnable = 2, kForget = 6, kSetName = 7;

std::string text_of(const std::optional<std::vector<uint8_t>>& value) {
    return value ? std::string(value->begin(), value->end()) : "<none>";
}

std::string hal_property(const char* key) {
    struct Find {
        const char* key;
        std::string value;
    } find{key, ""};
    dexi_hal_info_get([](const char* k, const char* v, bool, void* c) {
        auto* f = static_cast<Find*>(c);
        if (std::strcmp(k, f->key) == 0) f->value = v;
    }, '_', &find);
    return find.value;
}

// A frame as the co-processor would send it on channel 5.
std::vector<uint8_t> frame(uint8_t source, uint8_t type, uint8_t command, uint16_t index, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> bytes(12 + data.size(), 0);
    bytes[0] = source;
    bytes[1] = type;
    bytes[2] = command;
    bytes[4] = static_cast<uint8_t>(index);
    bytes[5] = static_cast<uint8_t>(index >> 8);
    bytes[6] = 1;
    bytes[8] = static_cast<uint8_t>(data.size());
    bytes[9] = static_cast<uint8_t>(data.size() >> 8);
    std::copy(data.begin(), data.end(), bytes.begin() + 12);
    return bytes;
}

TEST_F(BleTest, StartDeclaresTheFiveServicesWithTheirValuesAndNamesTheDevice) {
    run([](Storage*) {
        start_ble(battery(80));
        with_phone([](BleChannel& phone) {
            EXPECT_EQ(text_of(phone.value(0, 0)), hal_property("u5_hardware_uid"));
            EXPECT_EQ(text_of(phone.value(0, 1)), hal_property("u5_firmware_target"));
            EXPECT_EQ(text_of(phone.value(0, 2)), hal_property("u5_firmware_commit"));
            EXPECT_EQ(phone.value(1, 0)->size(), 1u);
            // Battery present, discharging on battery, level good, charging type 2.
            EXPECT_EQ(*phone.value(1, 1), (std::vector<uint8_t>{0, 0xC1, 0x04}));
            EXPECT_EQ(phone.value(2, 0)->size(), 237u);
            EXPECT_EQ(phone.value(2, 2)->size(), 4u);
            EXPECT_EQ(phone.value(3, 1)->size(), 100u);
            EXPECT_EQ(phone.value(4, 0)->size(), 4u);
            EXPECT_EQ(phone.device_name(), kDeviceNameDefault);
            EXPECT_EQ(phone.status(), BleServiceStatusReady);
            return 0;
        });
        EXPECT_EQ(commands(), (std::vector<uint8_t>{kInit, kSetName}));
    });
}

TEST_F(BleTest, EnablePublishesBeforeItReturnsAndAPairingPhoneIsReported) {
    run([](Storage* storage) {
        BleHeard heard;
        Ble* ble = start_ble(battery(80), &heard);
        // A caller of higher priority runs the moment it is released: the settings' pairing
        // timer, started on the state it hears, must hear it before.
        static std::atomic<bool> returned{false};
        static std::atomic<int> heard_before_return{0};
        DexiPubSubSubscription* order = dexi_pubsub_subscribe(ble_get_pubsub(ble), [](const void*, void*) {
            if (!returned.load()) heard_before_return++;
        }, nullptr);
        dexi_thread_set_current_priority(DexiThreadPriorityHigh);
        ASSERT_TRUE(ble_start(ble));
        returned = true;
        dexi_thread_set_current_priority(DexiThreadPriorityNormal);
        dexi_delay_ms(10);
        dexi_pubsub_unsubscribe(ble_get_pubsub(ble), order);
        EXPECT_EQ(heard_before_return.load(), 1);
        ASSERT_EQ(heard.states.size(), 1u);
        EXPECT_EQ(heard.states[0].status, BleServiceStatusAdvertising);
        EXPECT_NE(read_all(storage, "/ext/apps_data/ble/settings.json").find("\"enabled\":\ttrue"), std::string::npos);

        // Enable while advertising answers at once, without traffic.
        const size_t sent = commands().size();
        EXPECT_TRUE(ble_start(ble));
        EXPECT_EQ(commands().size(), sent);

        EXPECT_EQ(with_phone([](BleChannel& phone) { return phone.phone_pair(); }), "");
        ASSERT_TRUE(wait_until([&] { return heard.states.size() == 2; }));
        EXPECT_EQ(heard.states[1].status, BleServiceStatusConnected);
        EXPECT_STREQ(heard.states[1].remote_device_address, BleChannel::kBondedPhoneAddress);
        BleState state{};
        ASSERT_TRUE(ble_get_state(ble, &state));
        EXPECT_EQ(state.status, BleServiceStatusConnected);
        EXPECT_STREQ(state.remote_device_address, BleChannel::kBondedPhoneAddress);

        EXPECT_TRUE(ble_forget(ble));
        EXPECT_FALSE(with_phone([](BleChannel& phone) { return phone.bonded(); }));
        ASSERT_TRUE(ble_stop(ble));
        EXPECT_NE(read_all(storage, "/ext/apps_data/ble/settings.json").find("\"enabled\":\tfalse"), std::string::npos);
        EXPECT_EQ(heard.states.back().status, BleServiceStatusReady);
    });
}

TEST_F(BleTest, TheEnabledSettingSwitchesTheRadioOnAtStart) {
    write_host("ext/apps_data/ble/settings.json", R"({"version": 1, "values": {"enabled": true}})");
    run([](Storage*) {
        start_ble();
        EXPECT_TRUE(wait_until([] { return with_phone([](BleChannel& phone) { return phone.status(); }) == BleServiceStatusAdvertising; }));
        EXPECT_EQ(commands(), (std::vector<uint8_t>{kInit, kSetName, kEnable}));
    });
}

// What the co-processor reports decides what the local rules allow.
TEST_F(BleTest, AReportedErrorOrResetStopsEnableAndForget) {
    run([](Storage*) {
        Ble* ble = start_ble();
        with_phone([](BleChannel& phone) { return phone.report_status(BleServiceStatusReset), 0; });
        EXPECT_FALSE(ble_forget(ble));
        const std::vector<uint8_t> sent_before = commands();
        EXPECT_EQ(std::count(sent_before.begin(), sent_before.end(), kForget), 0);

        with_phone([](BleChannel& phone) { return phone.report_status(BleServiceStatusError), 0; });
        BleState state{};
        EXPECT_FALSE(ble_get_state(ble, &state));
        EXPECT_NE(firmware_test_log().find("Remote service error"), std::string::npos);
        const size_t sent = commands().size();
        EXPECT_FALSE(ble_start(ble));
        EXPECT_NE(firmware_test_log().find("No enable, error occured"), std::string::npos);
        EXPECT_FALSE(ble_stop(ble));
        EXPECT_EQ(commands().size(), sent);
    });
}

TEST_F(BleTest, ALostAnswerGivesTheCallerFalseInTimeAndTheNextCallItsOwnAnswer) {
    run([](Storage*) {
        Ble* ble = start_ble();
        with_phone([](BleChannel& phone) { return phone.drop_next_answer(), 0; });
        BleState state{};
        const uint32_t start = dexi_get_tick();
        EXPECT_FALSE(ble_get_state(ble, &state));
        EXPECT_LE(dexi_get_tick() - start, kBleApiTimeoutMs + 10);
        EXPECT_NE(firmware_test_log().find("GetStatus: no answer within"), std::string::npos);
        ASSERT_TRUE(ble_start(ble));
        ASSERT_TRUE(ble_get_state(ble, &state));
        EXPECT_EQ(state.status, BleServiceStatusAdvertising);
    });
}

// Enable while the co-processor has not answered the initialisation waits for nothing: the bound
// answers false, and the initialisation is tried again.
TEST_F(BleTest, EnableDuringAnUnansweredInitialisationIsFalseInTime) {
    run([](Storage*) {
        device_name_startup();
        start_power(battery(80));
        start_link();
        with_phone([](BleChannel& phone) { return phone.drop_next_answer(), 0; });
        DexiThread* thread = dexi_thread_alloc_service("BleSrv", 2048, ble_srv, nullptr);
        dexi_thread_set_appid(thread, "ble");
        dexi_thread_start(thread);
        Ble* ble = static_cast<Ble*>(dexi_record_open(RECORD_BLE));
        dexi_delay_ms(10);
        const uint32_t start = dexi_get_tick();
        EXPECT_FALSE(ble_start(ble));
        EXPECT_LE(dexi_get_tick() - start, 2 * kBleApiTimeoutMs + 10);
        EXPECT_NE(firmware_test_log().find("No answer to Init"), std::string::npos);
        ASSERT_TRUE(wait_until([] { return with_phone([](BleChannel& phone) { return phone.services_declared(); }); }, 10000));
        dexi_delay_ms(20);
        EXPECT_TRUE(ble_start(ble));
    });
}

// Nothing the peer sends on channel 5 halts the device: broken frames are logged and dropped.
TEST_F(BleTest, FramesThatBreakTheFormatAreDropped) {
    run([](Storage*) {
        Ble* ble = start_ble();
        const std::vector<std::vector<uint8_t>> frames = {
            frame(2, 1, 3, 5, {1, 0, 1, 0x41}),          // a sixth service
            frame(2, 1, 3, 4, {1, 3, 1, 0x41}),          // a characteristic beyond Device Events'
            frame(2, 1, 3, 4, {1, 0, 5, 1, 2, 3, 4, 5}),  // a value larger than "Event Flags"
            frame(2, 1, 3, 2, {2, 0, 1}),                // a pack that runs out
            frame(0, 1, 1, 0, {}),                       // no source
            frame(1, 0, 1, 0, {}),                       // no frame type
            frame(1, 2, 9, 0, {}),                       // no such command
            std::vector<uint8_t>(40, 0xFF),              // data size that does not match
            std::vector<uint8_t>(600, 1),                // too long
        };
        for (const auto& bytes : frames) {
            std::lock_guard<std::recursive_mutex> hold(uart_lock());
            coprocessor()->send_frame(5, bytes.data(), bytes.size());
        }
        dexi_delay_ms(50);
        BleState state{};
        EXPECT_TRUE(ble_get_state(ble, &state));
        EXPECT_EQ(state.status, BleServiceStatusReady);
        const std::string log = firmware_test_log();
        EXPECT_NE(log.find("unknown service index"), std::string::npos);
        EXPECT_NE(log.find("Device Events - dropped a write: characteristic index outside the service"), std::string::npos);
        EXPECT_NE(log.find("value larger than its characteristic"), std::string::npos);
        EXPECT_NE(log.find("Nordic UART - dropped a write"), std::string::npos);
        EXPECT_NE(log.find("500 bytes or more"), std::string::npos);
    });
}

// The battery's values go out only when they change, each on its own.
TEST_F(BleTest, BatteryLevelAndChargingStateAreWrittenOnlyWhenTheyChange) {
    run([](Storage*) {
        start_ble(battery(80));
        const auto updates = [] { return with_phone([](BleChannel& phone) { return phone.updates(1); }); };
        const uint8_t level = with_phone([](BleChannel& phone) { return (*phone.value(1, 0))[0]; });
        with_models([&] { power_board_battery().set_percent(level + 5); });
        ASSERT_TRUE(wait_until([&] { return !updates().empty(); }, 60000)) << "level " << int(level);
        // Each step of the level is one byte of "Battery Level", the status untouched.
        for (const auto& update : updates()) {
            ASSERT_EQ(update.size(), 1u);
            EXPECT_EQ(update[0].characteristic, 0);
            EXPECT_EQ(update[0].value.size(), 1u);
        }
        EXPECT_GT(updates().back()[0].value[0], level);

        const size_t before = updates().size();
        with_models([] { power_board_usb().plug(UsbSourceConfig{}); });
        ASSERT_TRUE(wait_until([&] {
            // The charging state writes the three-byte status (the level may move with it).
            for (size_t i = before; i < updates().size(); i++) {
                for (const auto& entry : updates()[i]) {
                    if (entry.characteristic == 1) return entry.value.size() == 3;
                }
            }
            return false;
        }, 10000));
        EXPECT_EQ(with_phone([](BleChannel& phone) { return *phone.value(1, 1); }), (std::vector<uint8_t>{0, 0xA3, 0x04}));
    });
}

size_t event_flag_updates() {
    return BleTest::with_phone([](BleChannel& phone) {
        for (const auto& update : phone.updates(4)) EXPECT_EQ(update[0].value, (std::vector<uint8_t>{1, 0, 0, 0}));
        return phone.updates(4).size();
    });
}

void withhold_event_confirmations(bool withhold) {
    BleTest::with_phone([&](BleChannel& phone) { return phone.withhold_confirmations(4, withhold), 0; });
}

// A name change while "Event Flags" waits for its confirmation goes out after it, or after 500 ms
// with the bits that were not confirmed.
TEST_F(BleTest, ANameChangeWaitsForTheUnconfirmedEventFlags) {
    run([](Storage*) {
        Ble* ble = start_ble();
        ASSERT_TRUE(ble_start(ble));
        with_phone([](BleChannel& phone) { return phone.phone_pair(); });

        withhold_event_confirmations(true);
        set_name("Desk A");
        ASSERT_TRUE(wait_until([] { return event_flag_updates() == 1; }));
        dexi_delay_ms(100);
        set_name("Desk B");
        dexi_delay_ms(100);
        EXPECT_EQ(event_flag_updates(), 1u);
        withhold_event_confirmations(false);  // the confirmation arrives
        EXPECT_TRUE(wait_until([] { return event_flag_updates() == 2; }, 20));
        EXPECT_EQ(firmware_test_log().find("Events restored"), std::string::npos);

        dexi_delay_ms(50);
        withhold_event_confirmations(true);
        set_name("Desk C");
        ASSERT_TRUE(wait_until([] { return event_flag_updates() == 3; }));
        const uint32_t sent_at = dexi_get_tick();
        set_name("Desk D");
        ASSERT_TRUE(wait_until([] { return event_flag_updates() == 4; }, 1000));
        EXPECT_GE(dexi_get_tick() - sent_at, 499u);
        EXPECT_NE(firmware_test_log().find("Events restored"), std::string::npos);
        EXPECT_EQ(with_phone([](BleChannel& phone) { return phone.device_name(); }), "Desk D");
    });
}

}  // namespace
