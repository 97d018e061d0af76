// The proxy on the device's IP stack with the real web server and MQTT service; a fake broker link
// delivers requests and records what the proxy publishes. The proxy's loopback connections are
// trusted like the USB computer; another loopback client is not.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "boot/registry.h"
#include "device_name/device_name.h"
#include "dexi/core/kernel.h"
#include "dexi/core/record.h"
#include "dexi/core/thread.h"
#include "lwip/sockets.h"
#include "mqtt/mqtt_link.h"
#include "mqtt_http_proxy/mqtt_http_proxy.h"
#include "network/network.h"
#include "storage/tests/storage_fixture.h"
#include "web_srv/http_repeater_peers.h"
#include "web_srv/web_srv.h"

// The image of these tests has no applications.
const OrvexInternalApplication ORVEX_APPS[] = {};
const size_t ORVEX_APPS_COUNT = 0;
const OrvexInternalApplication ORVEX_SYSTEM_APPS[] = {};
const size_t ORVEX_SYSTEM_APPS_COUNT = 0;
const OrvexInternalApplication ORVEX_SETTINGS_APPS[] = {};
const size_t ORVEX_SETTINGS_APPS_COUNT = 0;
const OrvexInternalApplication ORVEX_DEBUG_APPS[] = {};
const size_t ORVEX_DEBUG_APPS_COUNT = 0;
const char ORVEX_AUTORUN_APP_NAME[] = "";

namespace {

constexpr char kRequestTopic[] = "sessions/s1/down/v1/http-request";
constexpr char kResponseTopic[] = "answers/7";
const std::string kCorrelation("id\0\xff" "9", 5);  // binary, with NUL and 0xFF bytes

struct Publication {
    std::string topic;
    std::string payload;
    std::string correlation;
    MqttQos qos;
};

struct Broker {
    std::mutex mutex;
    std::vector<Publication> sent;

    static bool publish(void* context, const char* topic, MqttQos qos, const void* data, size_t size,
                        const MqttProperty* props, size_t props_count) {
        auto* broker = static_cast<Broker*>(context);
        Publication publication{topic, std::string(static_cast<const char*>(data), size), "", qos};
        for (size_t i = 0; i < props_count; i++) {
            if (props[i].type == MqttPropertyTypeCorrelationData) {
                publication.correlation.assign(props[i].value.string, props[i].size);
            }
        }
        std::lock_guard<std::mutex> lock(broker->mutex);
        broker->sent.push_back(publication);
        return true;
    }
    static void subscribe(void*, const char*, MqttQos) {}

    std::vector<Publication> take() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Publication> out;
        out.swap(sent);
        return out;
    }
};
constexpr MqttLinkInterface kLink{Broker::publish, Broker::subscribe};

class MqttHttpProxy : public StorageTest {
protected:
    static Mqtt* start(Broker* broker, bool with_name) {
        network_on_system_start();
        network_init_current_thread();
        if (with_name) device_name_startup();
        dexi_thread_start(dexi_thread_alloc_service("MqttSrv", 8192, mqtt_srv_offline, nullptr));
        auto* mqtt = static_cast<Mqtt*>(dexi_record_open(RECORD_MQTT));
        DexiThread* server = dexi_thread_alloc_service("WebSrv", 8192, web_srv_start, nullptr);
        dexi_thread_set_appid(server, "web_server");
        dexi_thread_start(server);
        DexiThread* proxy = dexi_thread_alloc_service("MqttHttpProxySrv", 4096, mqtt_http_proxy_srv, nullptr);
        dexi_thread_set_appid(proxy, "mqtt_http_proxy");
        dexi_thread_start(proxy);
        dexi_delay_ms(50);
        mqtt_link_connected(mqtt, &kLink, broker, "s1");
        return mqtt;
    }

    // Delivers a request as the broker would; `correlation` empty sends none.
    static void deliver(Mqtt* mqtt, const std::string& raw, const std::string& correlation = kCorrelation) {
        MqttProperty props[2]{};
        props[0].type = MqttPropertyTypeResponseTopic;
        props[0].value.string = kResponseTopic;
        props[1].type = MqttPropertyTypeCorrelationData;
        props[1].value.string = correlation.data();
        props[1].size = correlation.size();
        mqtt_link_deliver_ex(mqtt, kRequestTopic, raw.data(), raw.size(), MqttQosExactlyOnce, props,
                             correlation.empty() ? 1 : 2);
    }

    static std::string get(const std::string& path) {
        return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    }
    static std::string post(const std::string& method, const std::string& path, const std::string& body) {
        return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\n\r\n" + body;
    }

    static size_t count(const std::string& text) {
        const std::string log = firmware_test_log();
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) n++;
        return n;
    }

    // A loopback client: one request, the status of its answer; `as` registers it as that
    // repeater first.
    static int plain_loopback_status(const std::string& raw, HttpRepeater as = HttpRepeaterNone) {
        int fd = lwip_socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_len = sizeof(address);
        address.sin_family = AF_INET;
        address.sin_port = lwip_htons(80);
        address.sin_addr.s_addr = lwip_htonl(INADDR_LOOPBACK);
        if (lwip_connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return -1;
        sockaddr_in own{};
        socklen_t own_size = sizeof(own);
        lwip_getsockname(fd, reinterpret_cast<sockaddr*>(&own), &own_size);
        const NetAddr local{{127, 0, 0, 1}, lwip_ntohs(own.sin_port)};
        if (as != HttpRepeaterNone) http_repeater_peer_add_addr_as(&local, as);
        lwip_send(fd, raw.data(), raw.size(), 0);
        char buffer[64] = {};
        ssize_t n = lwip_recv(fd, buffer, sizeof(buffer) - 1, 0);
        lwip_close(fd);
        if (as != HttpRepeaterNone) http_repeater_peer_remove_addr(&local);
        return n >= 12 ? std::stoi(std::string(buffer + 9, 3)) : 0;
    }
};

TEST_F(MqttHttpProxy, CarriesApiRequestsAndAnswersWithTheirCorrelationData) {
    run([&](Storage*) {
        Broker broker;
        Mqtt* mqtt = start(&broker, true);

        // Without correlation data the request runs and nothing is published.
        deliver(mqtt, post("POST", "/api/name", R"({"name":"Cloud Bar"})"), "");
        dexi_delay_ms(200);
        EXPECT_TRUE(broker.take().empty());

        deliver(mqtt, get("/api/name"));
        dexi_delay_ms(200);
        std::vector<Publication> sent = broker.take();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].topic, std::string("sessions/s1/up/v1/") + kResponseTopic);
        EXPECT_EQ(sent[0].qos, MqttQosAtLeastOnce);
        EXPECT_EQ(sent[0].correlation, kCorrelation);  // byte for byte
        EXPECT_EQ(sent[0].payload.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << sent[0].payload;
        EXPECT_NE(sent[0].payload.find("\r\n\r\n{\"name\":\"Cloud Bar\"}"), std::string::npos) << sent[0].payload;

        // Refused before any connection: the 37-byte text.
        const std::string refused[] = {
            post("POST", "/api/update", "x"), post("POST", "/api/update/", "x"), post("post", "/api/update", "x"),
            post("POST", "/api/update//", "x"), get("/api/"), get("/api"), get("/index.html"),
            "GET /api/input HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n", "garbage",
        };
        for (const std::string& raw : refused) {
            deliver(mqtt, raw);
            dexi_delay_ms(50);
            sent = broker.take();
            ASSERT_EQ(sent.size(), 1u) << raw;
            EXPECT_EQ(sent[0].payload, std::string(kMqttHttpProxyUnprocessable)) << raw;
            EXPECT_EQ(sent[0].payload.size(), 37u);
            EXPECT_EQ(sent[0].correlation, kCorrelation);
        }
        EXPECT_EQ(count("Bad request"), std::size(refused));

        // A GET of the update family is carried (404 while the family is absent, but answered).
        deliver(mqtt, get("/api/update"));
        dexi_delay_ms(200);
        sent = broker.take();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_NE(sent[0].payload, std::string(kMqttHttpProxyUnprocessable));

        // Another program on the loopback is no repeater: the access rule refuses it.
        EXPECT_EQ(plain_loopback_status(get("/api/name")), 403);
        EXPECT_EQ(plain_loopback_status(get("/api/version")), 200);
        // The bundle upload refuses the proxy's connections itself, whatever passed the check.
        EXPECT_EQ(plain_loopback_status(post("POST", "/api/update", "x"), HttpRepeaterCloudProxy), 403);
        EXPECT_EQ(plain_loopback_status(get("/api/name"), HttpRepeaterCloudProxy), 200);
        EXPECT_EQ(mqtt_http_proxy_requests_alive(), 0u);
    });
}

// The device name service never starts, so the server waits for ever on GET /api/name: four
// requests hold the proxy's slots, six more are refused at once, and the four end by time-out
// without an answer and without leaving a record behind (the server's own connections stay with
// the stuck server, so the heap as a whole says nothing here).
TEST_F(MqttHttpProxy, RequestsInFlightAreCappedAndTimeOutWithoutAnswer) {
    run([&](Storage*) {
        Broker broker;
        Mqtt* mqtt = start(&broker, false);
        for (int i = 0; i < 10; i++) deliver(mqtt, get("/api/name"));
        dexi_delay_ms(1000);
        std::vector<Publication> sent = broker.take();
        ASSERT_EQ(sent.size(), 6u);
        for (const Publication& p : sent) {
            EXPECT_EQ(p.payload, std::string(kMqttHttpProxyBusy));
            EXPECT_EQ(p.correlation, kCorrelation);
        }
        EXPECT_EQ(mqtt_http_proxy_requests_alive(), 4u);
        dexi_delay_ms(6000);
        EXPECT_EQ(count("HTTP timeout"), 4u);
        EXPECT_TRUE(broker.take().empty());
        EXPECT_EQ(mqtt_http_proxy_requests_alive(), 0u);
    });
}

}  // namespace
