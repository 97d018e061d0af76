// Scenes for the BLE service: a card, the device name, the power service on its models, the link
// to the co-processor model (whose channel 5 plays the Bluetooth stack and a phone) and the
// service itself, in virtual time, as the image starts them.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "ble/ble.h"
#include "device_name/device_name.h"
#include "intercom/tests/intercom_fixture.h"
#include "models/coprocessor/ble_channel.h"
#include "power/tests/power_fixture.h"
#include "storage/tests/storage_fixture.h"

// States the service published while the listener lived.
struct BleHeard {
    BleHeard() = default;
    BleHeard(const BleHeard&) = delete;
    BleHeard& operator=(const BleHeard&) = delete;
    ~BleHeard() {
        if (subscription != nullptr) dexi_pubsub_unsubscribe(pubsub, subscription);
    }
    std::vector<BleState> states;
    DexiPubSub* pubsub = nullptr;
    DexiPubSubSubscription* subscription = nullptr;
};

inline void ble_fixture_listen(const void* message, void* context) {
    static_cast<BleHeard*>(context)->states.push_back(*static_cast<const BleState*>(message));
}

class BleTest : public StorageTest {
public:
    // Under the serial lock, as the model's hooks run.
    template <typename Act>
    static auto with_phone(Act act) {
        std::lock_guard<std::recursive_mutex> hold(uart_lock());
        return act(*coprocessor_ble());
    }

protected:
    static PowerBoardConfig battery(double percent) {
        PowerBoardConfig config;
        config.battery.percent = percent;
        config.usb.plugged = false;
        return config;
    }

    // Starts everything; returns once the five services are declared (local status Ready).
    static Ble* start_ble(const PowerBoardConfig& power = battery(80), BleHeard* heard = nullptr) {
        device_name_startup();
        start_power(power);
        start_link();
        DexiThread* thread = dexi_thread_alloc_service("BleSrv", 2048, ble_srv, nullptr);
        dexi_thread_set_appid(thread, "ble");  // its settings are the service's own
        dexi_thread_start(thread);
        Ble* ble = static_cast<Ble*>(dexi_record_open(RECORD_BLE));
        if (heard != nullptr) {
            heard->pubsub = ble_get_pubsub(ble);
            heard->subscription = dexi_pubsub_subscribe(heard->pubsub, ble_fixture_listen, heard);
        }
        EXPECT_TRUE(wait_until([] { return with_phone([](BleChannel& phone) { return phone.services_declared(); }); }));
        dexi_delay_ms(20);
        return ble;
    }

    static std::vector<uint8_t> commands() {
        return with_phone([](BleChannel& phone) { return phone.system_commands(); });
    }

    static void set_name(const char* text) {
        auto* device_name = static_cast<DeviceName*>(dexi_record_open(RECORD_DEVICE_NAME));
        DexiString* name = dexi_string_alloc_set_str(text);
        EXPECT_TRUE(device_name_set(device_name, name, nullptr));
        dexi_string_free(name);
        dexi_record_close(RECORD_DEVICE_NAME);
    }
};
