// Screen streaming in virtual time against a fake broker link: frames at once and every 500 ms
// for the request's expiry (60 s by default), a later request that only prolongs, an empty one
// that stops, and a lost broker that stops it for good.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "dexi/core/kernel.h"
#include "dexi/core/thread.h"
#include "firmware_test.h"
#include "gui_modules/tests/gui_scenario.h"
#include "mqtt/mqtt_link.h"
#include "mqtt_streaming/mqtt_streaming.h"

namespace {

constexpr char kFrameTopic[] = "sessions/s1/up/v1/displays/front";
constexpr char kRequestTopic[] = "sessions/s1/down/v1/stream-request";

struct Broker {
    std::mutex mutex;
    std::vector<uint32_t> frame_ticks;
    std::vector<uint8_t> last_frame;

    static bool publish(void* context, const char* topic, MqttQos qos, const void* data, size_t size,
                        const MqttProperty*, size_t) {
        auto* broker = static_cast<Broker*>(context);
        std::lock_guard<std::mutex> lock(broker->mutex);
        if (std::string(topic) == kFrameTopic && qos == MqttQosAtMostOnce && size == kMqttStreamingFrameSize) {
            broker->frame_ticks.push_back(dexi_get_tick());
            broker->last_frame.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
        }
        return true;
    }
    static void subscribe(void*, const char*, MqttQos) {}

    size_t frames() {
        std::lock_guard<std::mutex> lock(mutex);
        return frame_ticks.size();
    }
};
constexpr MqttLinkInterface kLink{Broker::publish, Broker::subscribe};

class MqttStreaming : public GuiScenario {
protected:
    static Mqtt* start(Broker* broker) {
        dexi_thread_start(dexi_thread_alloc_service("MqttSrv", 8192, mqtt_srv_offline, nullptr));
        auto* mqtt = static_cast<Mqtt*>(dexi_record_open(RECORD_MQTT));
        DexiThread* streaming = dexi_thread_alloc_service("MqttStreamingSrv", 1536, mqtt_streaming_srv, nullptr);
        dexi_thread_set_appid(streaming, "mqtt_streaming");
        dexi_thread_start(streaming);
        dexi_delay_ms(10);
        mqtt_link_connected(mqtt, &kLink, broker, "s1");
        return mqtt;
    }

    static void request(Mqtt* mqtt, const std::string& payload, int32_t expiry = -1) {
        MqttProperty property{};
        property.type = MqttPropertyTypeExpiryInterval;
        property.value.integer = expiry;
        mqtt_link_deliver_ex(mqtt, kRequestTopic, payload.data(), payload.size(), MqttQosAtLeastOnce, &property,
                             expiry >= 0 ? 1 : 0);
    }

    static size_t count(const std::string& text) {
        const std::string log = firmware_test_log();
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) n++;
        return n;
    }
};

TEST_F(MqttStreaming, StreamsForTheExpiryAndALaterRequestOnlyProlongs) {
    run_gui([&](const Device& device) {
        Broker broker;
        Mqtt* mqtt = start(&broker);
        const uint32_t start = dexi_get_tick();
        request(mqtt, "go");
        dexi_delay_ms(100);
        ASSERT_EQ(broker.frames(), 1u);  // the first frame at once
        EXPECT_LT(broker.frame_ticks[0] - start, 50u);
        dexi_delay_ms(50 * 1000 - 100);
        request(mqtt, "go");  // at 50 s: 60 s from now, no second "Start"
        dexi_delay_ms(70 * 1000);
        EXPECT_EQ(count("Start"), 1u);
        EXPECT_EQ(count("Stop (timeout)"), 1u);
        // Frames every 500 ms until 110 s after the first request.
        std::lock_guard<std::mutex> lock(broker.mutex);
        const uint32_t last = broker.frame_ticks.back() - start;
        EXPECT_GE(last, 109500u);
        EXPECT_LE(last, 110000u);
        EXPECT_NEAR(double(broker.frame_ticks.size()), 110000.0 / kMqttStreamingFramePeriodMs + 1, 1.0);
        for (size_t i = 1; i < broker.frame_ticks.size(); i++) {
            EXPECT_EQ(broker.frame_ticks[i] - broker.frame_ticks[i - 1], kMqttStreamingFramePeriodMs) << i;
        }
        // The frame is the front display's own.
        EXPECT_EQ(broker.last_frame, device.frame(GuiDisplayIdFront));
    });
}

TEST_F(MqttStreaming, AnEmptyRequestStopsAndALostBrokerStopsForGood) {
    run_gui([&](const Device&) {
        Broker broker;
        Mqtt* mqtt = start(&broker);
        request(mqtt, "go", 10);
        dexi_delay_ms(2000);
        request(mqtt, "");
        const size_t stopped_at = broker.frames();
        EXPECT_GE(stopped_at, 4u);
        dexi_delay_ms(3000);
        EXPECT_EQ(broker.frames(), stopped_at);

        request(mqtt, "go", 10);
        dexi_delay_ms(1000);
        mqtt_link_closed(mqtt);
        dexi_delay_ms(100);
        EXPECT_EQ(count("Connection lost"), 1u);
        const size_t lost_at = broker.frames();
        mqtt_link_connected(mqtt, &kLink, &broker, "s1");
        dexi_delay_ms(5000);
        EXPECT_EQ(broker.frames(), lost_at);  // no restart by itself
    });
}

}  // namespace
