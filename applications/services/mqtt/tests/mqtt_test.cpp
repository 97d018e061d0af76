// The MQTT service before and after a broker connection: publications are refused until the
// device is linked, session subscriptions wait in the list and are sent once linked, received
// messages reach every subscription of their topic in subscription order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dexi/core/record.h"
#include "dexi/core/thread.h"
#include "firmware_test.h"
#include "mqtt/mqtt_link.h"

namespace {

// Stands in for the broker's side of the link while the tests drive the service through its link
// calls. What the service sends is recorded here as text, in order; what it delivers or announces
// is collected by on_message and on_status in vectors passed as their context. A test starts the
// service, reports a connection, delivers messages by hand and compares whole vectors, so a
// missing, extra or reordered entry fails it.
struct Broker {
    std::vector<std::string> sent;  // "PUBLISH topic payload" / "SUBSCRIBE topic"

    // Accepts whatever it is given, so a false from mqtt_publish in these tests is the service's
    // own refusal.
    static bool publish(void* context, const char* topic, MqttQos, const void* data, size_t size,
                        const MqttProperty*, size_t) {
        static_cast<Broker*>(context)->sent.push_back(std::string("PUBLISH ") + topic + " " +
                                                      std::string(static_cast<const char*>(data), size));
        return true;
    }
    static void subscribe(void* context, const char* topic, MqttQos) {
        static_cast<Broker*>(context)->sent.push_back(std::string("SUBSCRIBE ") + topic);
    }
};
constexpr MqttLinkInterface kLink{Broker::publish, Broker::subscribe};

// The payload comes with a length and is copied by it, so the tests need no terminating zero and
// keep nothing that belongs to the message.
void on_message(const MqttMessage* message, void* context) {
    size_t size = 0;
    const auto* data = static_cast<const char*>(mqtt_message_get_data(message, &size));
    static_cast<std::vector<std::string>*>(context)->push_back(std::string(data, size));
}

void on_status(const void* message, void* context) {
    static_cast<std::vector<int>*>(context)->push_back(static_cast<const MqttEvent*>(message)->status_changed.status);
}

Mqtt* start_mqtt() {
    DexiThread* thread = dexi_thread_alloc_service("MqttSrv", 8192, mqtt_srv_offline, nullptr);
    dexi_thread_set_appid(thread, "mqtt");
    dexi_thread_start(thread);
    return static_cast<Mqtt*>(dexi_record_open(RECORD_MQTT));
}

TEST(Mqtt, SessionTrafficWaitsForALinkedConnection) {
    firmware_test_run([] {
        Mqtt* mqtt = start_mqtt();
        std::vector<int> statuses;
        dexi_pubsub_subscribe(mqtt_get_pubsub(mqtt), on_status, &statuses);
        Broker broker;
        std::vector<std::string> first, second, other;

        EXPECT_EQ(mqtt_get_status(mqtt), MqttStatusNotConnected);
        // Made before any connection, this subscription has to be kept by the service; it accounts
        // for the first SUBSCRIBE line expected below.
        mqtt_subscribe(mqtt, MqttQosAtLeastOnce, "kuvo/snapshot", on_message, &first);
        EXPECT_FALSE(mqtt_publish(mqtt, MqttQosAtLeastOnce, "kuvo/snapshot", "{}", 2));

        // Connected but not linked: still no session traffic.
        mqtt_link_connected(mqtt, &kLink, &broker, nullptr);
        EXPECT_EQ(mqtt_get_status(mqtt), MqttStatusConnectedNotLinked);
        EXPECT_FALSE(mqtt_publish(mqtt, MqttQosAtLeastOnce, "kuvo/snapshot", "{}", 2));
        // Neither the waiting subscription nor the two refused publications may have reached the
        // broker by now.
        EXPECT_TRUE(broker.sent.empty());

        // A session id in place of the null one makes the connection linked and becomes part of
        // the topics: "kuvo/snapshot" is published under "sessions/abc/up/v1/" and subscribed
        // under "sessions/abc/down/v1/".
        mqtt_link_connected(mqtt, &kLink, &broker, "abc");
        mqtt_subscribe(mqtt, MqttQosAtLeastOnce, "kuvo/snapshot", on_message, &second);
        mqtt_subscribe(mqtt, MqttQosAtLeastOnce, "kuvo/profiles/kuvo", on_message, &other);
        EXPECT_TRUE(mqtt_publish(mqtt, MqttQosAtLeastOnce, "kuvo/snapshot", "{\"a\":1}", 7));
        // The snapshot topic is expected twice because first and second each send their own
        // SUBSCRIBE; subscriptions to one topic are not merged on the wire.
        EXPECT_EQ(broker.sent, (std::vector<std::string>{
                                   "SUBSCRIBE sessions/abc/down/v1/kuvo/snapshot",
                                   "SUBSCRIBE sessions/abc/down/v1/kuvo/snapshot",
                                   "SUBSCRIBE sessions/abc/down/v1/kuvo/profiles/kuvo",
                                   "PUBLISH sessions/abc/up/v1/kuvo/snapshot {\"a\":1}",
                               }));

        // The session prefix is taken off before matching, so "one" reaches first and second but
        // not other.
        mqtt_link_deliver(mqtt, "sessions/abc/down/v1/kuvo/snapshot", "one", 3, MqttQosAtLeastOnce);
        mqtt_link_deliver(mqtt, "kuvo/profiles/kuvo", "two", 3, MqttQosAtLeastOnce);  // malformed: used whole
        EXPECT_EQ(first, (std::vector<std::string>{"one"}));
        EXPECT_EQ(second, (std::vector<std::string>{"one"}));
        EXPECT_EQ(other, (std::vector<std::string>{"two"}));

        mqtt_link_closed(mqtt);
        EXPECT_FALSE(mqtt_publish(mqtt, MqttQosAtLeastOnce, "kuvo/snapshot", "{}", 2));
        // The initial not-connected status is absent, as on_status was subscribed after the
        // service had started; closing the link adds the last entry.
        EXPECT_EQ(statuses, (std::vector<int>{MqttStatusConnectedNotLinked, MqttStatusConnectedLinked,
                                              MqttStatusNotConnected}));
    });
    const std::string log = firmware_test_log();
    // The two searches want different status numbers, so a publication must have been refused in
    // two different states.
    EXPECT_NE(log.find("Unable to publish: scope: 1, status: 1"), std::string::npos) << log;
    EXPECT_NE(log.find("Unable to publish: scope: 1, status: 2"), std::string::npos) << log;
    EXPECT_NE(log.find("Malformed topic path"), std::string::npos) << log;
}

TEST(Mqtt, AnUnsubscribedTopicIsNoLongerDelivered) {
    firmware_test_run([] {
        Mqtt* mqtt = start_mqtt();
        Broker broker;
        mqtt_link_connected(mqtt, &kLink, &broker, "abc");
        std::vector<std::string> kept, dropped;
        // Both subscriptions share topic, QoS and callback, so the returned handle is what tells
        // them apart. The one removed is the older, which shows that delivery still gets to the
        // one after it.
        MqttSubscription* gone = mqtt_subscribe(mqtt, MqttQosAtMostOnce, "kuvo/snapshot", on_message, &dropped);
        mqtt_subscribe(mqtt, MqttQosAtMostOnce, "kuvo/snapshot", on_message, &kept);
        mqtt_unsubscribe(mqtt, gone);
        mqtt_link_deliver(mqtt, "sessions/abc/down/v1/kuvo/snapshot", "x", 1, MqttQosAtMostOnce);
        EXPECT_EQ(kept, (std::vector<std::string>{"x"}));
        EXPECT_TRUE(dropped.empty());
    });
}

}  // namespace
