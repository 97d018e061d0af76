// Test image only: "mqtt_topic watch TOPIC" subscribes a session topic of the cloud link (QoS 1)
// and logs every message it brings ("Topic TOPIC got: PAYLOAD", tag "MqttTopic"); "mqtt_topic drop
// TOPIC" unsubscribes it again. Nothing else in the image unsubscribes, so this is how the
// cloud link's unsubscribing is seen against a real broker. The callback runs on the MQTT thread.
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/cli.h"
#include "dexi/core/log.h"
#include "dexi/core/record.h"
#include "mqtt/mqtt.h"
#include "test_servers.h"

namespace {

constexpr size_t kWatchesMax = 4;

struct Watch {
    std::string topic;
    MqttSubscription* subscription = nullptr;
};

// Touched by one command at a time (the command is exclusive across shells); the MQTT
// thread reads a watch's topic, which stays put while it is subscribed.
Watch watches[kWatchesMax];

void on_message(const MqttMessage* message, void* context) {
    const auto* watch = static_cast<const Watch*>(context);
    size_t size = 0;
    const auto* data = static_cast<const char*>(mqtt_message_get_data(message, &size));
    dexi_log_print_format(DexiLogLevelInfo, "MqttTopic", "Topic %s got: %.*s", watch->topic.c_str(),
                          static_cast<int>(size), data);
}

Watch* find(const std::string& topic) {
    for (Watch& watch : watches) {
        if (watch.subscription != nullptr && watch.topic == topic) return &watch;
    }
    return nullptr;
}

void watch_topic(Mqtt* mqtt, const std::string& topic) {
    if (find(topic) != nullptr) return (void)printf("already watching %s\r\n", topic.c_str());
    for (Watch& watch : watches) {
        if (watch.subscription != nullptr) continue;
        watch.topic = topic;
        watch.subscription = mqtt_subscribe(mqtt, MqttQosAtLeastOnce, watch.topic.c_str(), on_message, &watch);
        return (void)printf("watching %s\r\n", topic.c_str());
    }
    printf("no room for another topic\r\n");
}

void drop_topic(Mqtt* mqtt, const std::string& topic) {
    Watch* watch = find(topic);
    if (watch == nullptr) return (void)printf("not watching %s\r\n", topic.c_str());
    mqtt_unsubscribe(mqtt, watch->subscription);
    watch->subscription = nullptr;
    printf("dropped %s\r\n", topic.c_str());
}

void mqtt_topic_command(PipeSide*, DexiString* args, void*) {
    const std::string line = dexi_string_get_cstr(args);
    const size_t space = line.find(' ');
    const std::string verb = line.substr(0, space);
    const std::string topic = space == std::string::npos ? "" : line.substr(space + 1);
    if ((verb != "watch" && verb != "drop") || topic.empty() || topic.find(' ') != std::string::npos) {
        printf("usage: mqtt_topic watch|drop TOPIC\r\n");
        return;
    }
    auto* mqtt = static_cast<Mqtt*>(dexi_record_open(RECORD_MQTT));
    if (verb == "watch") {
        watch_topic(mqtt, topic);
    } else {
        drop_topic(mqtt, topic);
    }
    dexi_record_close(RECORD_MQTT);
}

}  // namespace

void test_mqtt_topic_command_add() {
    auto* registry = static_cast<CliRegistry*>(dexi_record_open(RECORD_CLI));
    cli_registry_add_command(registry, "mqtt_topic", CliCommandFlagExclusive, mqtt_topic_command, nullptr);
    dexi_record_close(RECORD_CLI);
}
