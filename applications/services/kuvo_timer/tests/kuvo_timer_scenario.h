// Shared pieces of the timer's scenarios: stand-ins for the desktop and the timer application
// (which the timer brings up through their records), a recorder of the timer's events with the
// device time of each, a broker connection that keeps what it is sent, timer configurations, and
// the device booted with its storage, MQTT and timer services.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dexi/core/kernel.h"
#include "dexi/core/record.h"
#include "dexi/core/thread.h"
#include "dexi_hal/rtc.h"
#include "firmware_test.h"
#include "kuvo_timer/kuvo_timer_app.h"
#include "kuvo_timer/kuvo_timer_i.h"
#include "kuvo_timer/kuvo_timer_json.h"
#include "mqtt/mqtt_link.h"
#include "storage/tests/storage_fixture.h"

// A whole second, so that counted seconds fall on whole seconds of device time too.
constexpr time_t kT0 = 1767229200000;
constexpr char kCardId[] = "0f8fad5b-d9cb-469f-a165-70867728950e";

// ---- Configurations ----------------------------------------------------------------------------

inline KuvoTimerConfig simple_config(uint32_t total_ms) {
    KuvoTimerConfig config{};
    config.mode = KuvoTimerModeSimple;
    config.simple.total_time_ms = total_ms;
    return config;
}

inline KuvoTimerConfig interval_config(uint32_t work_ms, uint32_t rest_ms, uint32_t cycles, bool autostart) {
    KuvoTimerConfig config{};
    config.mode = KuvoTimerModeInterval;
    config.interval = {work_ms, rest_ms, cycles, autostart};
    return config;
}

// ---- Desktop and timer application -------------------------------------------------------------

struct StandIns {
    int desktop_refusals = 0;        // requests the desktop refuses before it takes one
    bool desktop_never_accepts = false;
    bool app_comes_up = true;        // whether a taken request publishes "kuvo_app"
    std::vector<std::string> calls;  // what the timer asked of them, in order
};

// Defined with the stand-in calls in kuvo_timer_app_test.cpp; reset by each scenario.
extern StandIns stand_ins;
void stand_ins_publish_desktop();
void stand_ins_publish_app();

// ---- Events ------------------------------------------------------------------------------------

inline std::string describe(const KuvoTimerEvent& event) {
    switch (event.type) {
    case KuvoTimerEventTypeTick:
        return "Tick " + std::to_string(event.tick.time_elapsed_s) + "/" + std::to_string(event.tick.time_remaining_s);
    case KuvoTimerEventTypeModeChanged:
        return std::string("Mode ") + kuvo_timer_get_mode_name(event.mode_changed.mode);
    case KuvoTimerEventTypeStateChanged:
        return std::string("State ") + kuvo_timer_get_state_name(event.state_changed.state);
    case KuvoTimerEventTypeIntervalEnded:
        return event.interval_ended.is_forced ? "Ended forced" : "Ended";
    case KuvoTimerEventTypePaused:
        return event.paused.is_paused ? "Paused" : "Unpaused";
    case KuvoTimerEventTypeProfileChanged:
        return std::string("Profile ") + kuvo_timer_get_profile_name(event.profile_changed.profile_id);
    case KuvoTimerEventTypeSnapshotCreated:
        return "Snapshot";
    default:
        return "?";
    }
}

// Keeps every event with the device time it was published at (on the timer thread).
class EventRecorder {
public:
    void attach(DexiPubSub* pubsub) { dexi_pubsub_subscribe(pubsub, on_event, this); }

    // "Tick 1/2", …
    std::vector<std::string> names() const {
        std::vector<std::string> result;
        for (const auto& item : events_) result.push_back(describe(item.event));
        return result;
    }
    // "s3 Tick 1/2", …: the whole seconds since `start_ms` of device time.
    std::vector<std::string> timeline(uint32_t start_ms) const {
        std::vector<std::string> result;
        for (const auto& item : events_) {
            result.push_back("s" + std::to_string((item.at_ms - start_ms) / 1000) + " " + describe(item.event));
        }
        return result;
    }
    const std::vector<KuvoTimerEvent> of_type(KuvoTimerEventType type) const {
        std::vector<KuvoTimerEvent> result;
        for (const auto& item : events_) {
            if (item.event.type == type) result.push_back(item.event);
        }
        return result;
    }
    void clear() { events_.clear(); }

private:
    struct Item {
        uint32_t at_ms;
        KuvoTimerEvent event;
    };
    static void on_event(const void* message, void* context) {
        static_cast<EventRecorder*>(context)->events_.push_back(
            {firmware_test_now_ms(), *static_cast<const KuvoTimerEvent*>(message)});
    }
    std::vector<Item> events_;
};

// ---- Broker ------------------------------------------------------------------------------------

// A linked connection that keeps every publication and subscription it is handed.
class FakeBroker {
public:
    struct Publication {
        std::string topic;
        std::string payload;
        uint32_t at_ms;
    };

    void connect(Mqtt* mqtt) {
        mqtt_ = mqtt;
        mqtt_link_connected(mqtt, &kLink, this, "SID");
    }
    // Delivers a message as the broker would, on a down topic of the session.
    void deliver(const std::string& topic, const std::string& payload) {
        const std::string wire = "sessions/SID/down/v1/" + topic;
        mqtt_link_deliver(mqtt_, wire.c_str(), payload.data(), payload.size(), MqttQosAtLeastOnce);
    }
    std::vector<Publication> on(const std::string& topic) const {
        std::vector<Publication> result;
        for (const auto& item : publications) {
            if (item.topic == "sessions/SID/up/v1/" + topic) result.push_back(item);
        }
        return result;
    }

    std::vector<Publication> publications;
    std::vector<std::string> subscriptions;

private:
    static bool on_publish(void* context, const char* topic, MqttQos, const void* data, size_t size,
                           const MqttProperty*, size_t) {
        static_cast<FakeBroker*>(context)->publications.push_back(
            {topic, std::string(static_cast<const char*>(data), size), firmware_test_now_ms()});
        return true;
    }
    static void on_subscribe(void* context, const char* topic, MqttQos) {
        static_cast<FakeBroker*>(context)->subscriptions.push_back(topic);
    }
    static constexpr MqttLinkInterface kLink{on_publish, on_subscribe};
    Mqtt* mqtt_ = nullptr;
};

// ---- Services ----------------------------------------------------------------------------------

inline void start_service(const char* name, uint32_t stack_size, DexiThreadCallback body, const char* appid) {
    DexiThread* thread = dexi_thread_alloc_service(name, stack_size, body, nullptr);
    dexi_thread_set_appid(thread, appid);
    dexi_thread_start(thread);
}

inline Mqtt* start_mqtt() {
    start_service("MqttSrv", 8192, mqtt_srv_offline, "mqtt");
    return static_cast<Mqtt*>(dexi_record_open(RECORD_MQTT));
}

// Needs the storage service: the profile slots are loaded from the timer's data folder.
inline KuvoTimer* start_timer_service() {
    start_service("KuvoTimer", 2048, kuvo_timer_srv, "kuvo_timer");
    return static_cast<KuvoTimer*>(dexi_record_open(RECORD_KUVO_TIMER));
}

inline KuvoTimerSnapshot interval_snapshot(time_t timestamp_ms, uint32_t index, uint32_t total_ms, uint32_t left_ms) {
    KuvoTimerSnapshot snapshot{};
    snapshot.type = KuvoTimerSnapshotTypeInterval;
    strcpy(snapshot.interval.common.card_id, kCardId);
    snapshot.interval.state = {index, total_ms, left_ms};
    snapshot.interval.config = {1200000, 300000, 3, true};
    strcpy(snapshot.app_config.theme_name, "keep_out");
    snapshot.app_config.is_smart_home_enabled = true;
    snapshot.timestamp_ms = timestamp_ms;
    return snapshot;
}

// ---- The booted device -------------------------------------------------------------------------

class TimerScenario : public StorageTest {
protected:
    void SetUp() override {
        StorageTest::SetUp();
        stand_ins = StandIns{};
    }

    struct Device {
        Storage* storage;
        KuvoTimer* timer;
        FakeBroker& broker;
        EventRecorder& recorder;
    };

    // Boots the device's storage, MQTT (linked to a fake broker) and timer services, the clock at
    // kT0, and records the timer's events.
    void boot(const std::function<void(Device&)>& body) {
        run([&](Storage* storage) {
            dexi_hal_rtc_set_timestamp_ms(kT0);
            FakeBroker broker;
            broker.connect(start_mqtt());
            KuvoTimer* timer = start_timer_service();
            EventRecorder recorder;
            recorder.attach(kuvo_timer_get_pubsub(timer));
            Device device{storage, timer, broker, recorder};
            body(device);
        });
    }
};
