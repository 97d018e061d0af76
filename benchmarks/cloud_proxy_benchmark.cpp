// Prints the figures of the cloud's reach into the device (a program, not a test), with the MQTT
// service's broker connection replaced by an in-process link so that only the device is measured:
//   - requests carried by the HTTP proxy per host second (GET /api/version, one at a time, from the
//     MQTT message to the published answer) and, under callgrind, instructions per request;
//   - screen streaming: instructions per frame and host CPU time per device second at two frames
//     a second, against the same device idle.
// cloud_proxy_benchmark.sh runs it under callgrind (collection off; each series switches it on).
#include <valgrind/callgrind.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "back_display/back_display.h"
#include "dexi/core/kernel.h"
#include "dexi/core/pubsub.h"
#include "dexi/core/record.h"
#include "dexi/core/thread.h"
#include "firmware_test.h"
#include "front_display/front_display.h"
#include "gui/gui.h"
#include "input/input.h"
#include "models/led_matrix/led_matrix.h"
#include "models/oled/ssd1320.h"
#include "mqtt_streaming/mqtt_streaming.h"
#include "power/tests/power_fixture.h"
#include "models/backup_domain.h"
#include "mqtt/mqtt_link.h"
#include "mqtt_http_proxy/mqtt_http_proxy.h"
#include "network/network.h"
#include "storage/tests/storage_service.h"
#include "web_srv/web_srv.h"

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<int> g_answers{0};
std::atomic<int> g_frames{0};

bool link_publish(void*, const char* topic, MqttQos, const void*, size_t size, const MqttProperty*, size_t) {
    if (size == kMqttStreamingFrameSize && std::string(topic).find("displays/front") != std::string::npos) {
        g_frames++;
    } else {
        g_answers++;
    }
    return true;
}
void link_subscribe(void*, const char*, MqttQos) {}
constexpr MqttLinkInterface kLink{link_publish, link_subscribe};

double proxied_requests(Mqtt* mqtt, int requests) {
    static const char kRequest[] = "GET /api/version HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    static const char kTopic[] = "answers";
    static const char kCorrelation[] = "c";
    MqttProperty props[2]{};
    props[0].type = MqttPropertyTypeResponseTopic;
    props[0].value.string = kTopic;
    props[1].type = MqttPropertyTypeCorrelationData;
    props[1].value.string = kCorrelation;
    const auto start = Clock::now();
    CALLGRIND_TOGGLE_COLLECT;
    for (int i = 0; i < requests; i++) {
        const int before = g_answers.load();
        mqtt_link_deliver_ex(mqtt, "sessions/s/down/v1/http-request", kRequest, sizeof(kRequest) - 1,
                             MqttQosExactlyOnce, props, 2);
        while (g_answers.load() == before) dexi_delay_ms(1);
    }
    CALLGRIND_TOGGLE_COLLECT;
    CALLGRIND_DUMP_STATS_AT("proxied request");
    return requests / std::chrono::duration<double>(Clock::now() - start).count();
}

double process_seconds() { return double(std::clock()) / CLOCKS_PER_SEC; }

// One minute of device time idle, then one streaming: host CPU seconds of each, and frames sent.
void streaming(Mqtt* mqtt) {
    constexpr uint32_t kMinuteMs = 60 * 1000;
    double start = process_seconds();
    CALLGRIND_TOGGLE_COLLECT;
    dexi_delay_ms(kMinuteMs);
    CALLGRIND_TOGGLE_COLLECT;
    CALLGRIND_DUMP_STATS_AT("idle minute");
    const double idle = process_seconds() - start;

    MqttProperty expiry{};
    expiry.type = MqttPropertyTypeExpiryInterval;
    expiry.value.integer = 60;
    start = process_seconds();
    CALLGRIND_TOGGLE_COLLECT;
    mqtt_link_deliver_ex(mqtt, "sessions/s/down/v1/stream-request", "go", 2, MqttQosAtLeastOnce, &expiry, 1);
    dexi_delay_ms(kMinuteMs);
    CALLGRIND_TOGGLE_COLLECT;
    CALLGRIND_DUMP_STATS_AT("streaming minute");
    const double streamed = process_seconds() - start;
    printf("screen streaming: %d frames in a device minute; host CPU %.3f s against %.3f s idle\n", g_frames.load(),
           streamed, idle);
}

}  // namespace

int main(int argc, char** argv) {
    const int requests = argc > 1 ? std::atoi(argv[1]) : 2000;
    std::string folder = std::filesystem::temp_directory_path() / "cloud_proxy_benchmark_data";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    backup_domain_set_folder(folder);
    FirmwareTestOptions options;
    options.log_level = 2;
    firmware_test_run([&] {
        storage_service_start();
        network_on_system_start();
        network_init_current_thread();
        dexi_thread_start(dexi_thread_alloc_service("MqttSrv", 8192, mqtt_srv_offline, nullptr));
        auto* mqtt = static_cast<Mqtt*>(dexi_record_open(RECORD_MQTT));
        DexiThread* server = dexi_thread_alloc_service("WebSrv", 8192, web_srv_start, nullptr);
        dexi_thread_set_appid(server, "web_server");
        dexi_thread_start(server);
        DexiThread* proxy = dexi_thread_alloc_service("MqttHttpProxySrv", 4096, mqtt_http_proxy_srv, nullptr);
        dexi_thread_set_appid(proxy, "mqtt_http_proxy");
        dexi_thread_start(proxy);
        // The displays and the GUI on their panel models, for the frames.
        led_matrix_reset();
        oled_reset();
        start_power();
        dexi_thread_start(dexi_thread_alloc_service("BackDisplaySrv", 4096, back_display_srv, nullptr));
        dexi_thread_start(dexi_thread_alloc_service("FrontDisplaySrv", 4096, front_display_srv, nullptr));
        dexi_record_create(RECORD_INPUT_EVENTS, dexi_pubsub_alloc());
        dexi_thread_start(dexi_thread_alloc_service("Gui", 8192, gui_srv, nullptr));
        DexiThread* streamer = dexi_thread_alloc_service("MqttStreamingSrv", 1536, mqtt_streaming_srv, nullptr);
        dexi_thread_set_appid(streamer, "mqtt_streaming");
        dexi_thread_start(streamer);
        dexi_delay_ms(200);
        mqtt_link_connected(mqtt, &kLink, nullptr, "s");
        printf("HTTP proxy, GET /api/version: %8.0f requests per host second (%d requests, one at a time)\n",
               proxied_requests(mqtt, requests), requests);
        streaming(mqtt);
    }, options);
    std::filesystem::remove_all(folder);
    return 0;
}
