// Which raw requests the cloud may carry in: the table holds the spellings the web server would
// route to the bundle upload, WebSocket upgrades, non-API paths and payloads that are not exactly
// one complete request.
#include <gtest/gtest.h>

#include <string>

#include "mqtt_http_proxy/mqtt_http_proxy_check.h"

namespace {

TEST(MqttHttpProxyCheck, TakesOneCompleteApiRequestThatIsNotTheBundleUpload) {
    const std::string kEnd = " HTTP/1.1\r\nHost: device\r\n\r\n";
    const std::string kPostEnd = " HTTP/1.1\r\nHost: device\r\nContent-Length: 2\r\n\r\n{}";
    const struct Case {
        std::string request;
        MqttHttpProxyVerdict verdict;
    } cases[] = {
        {"GET /api/status" + kEnd, MqttHttpProxyValid},
        {"GET /api/update" + kEnd, MqttHttpProxyValid},
        {"POST /api/update/check" + kPostEnd, MqttHttpProxyValid},
        {"GET /api/status?x=1" + kEnd, MqttHttpProxyValid},
        {"POST /api/update" + kPostEnd, MqttHttpProxyBlocked},
        {"POST /api/update/" + kPostEnd, MqttHttpProxyBlocked},
        // The server maps methods in any letter case and skips empty path levels.
        {"post /api/update" + kPostEnd, MqttHttpProxyBlocked},
        {"Post /api/update" + kPostEnd, MqttHttpProxyBlocked},
        {"POST /api/update//" + kPostEnd, MqttHttpProxyBlocked},
        {"POST /api//update" + kPostEnd, MqttHttpProxyBlocked},
        {"POST /api/update?x=1" + kPostEnd, MqttHttpProxyBlocked},
        {"GET /api/" + kEnd, MqttHttpProxyNotApi},
        {"GET /api//" + kEnd, MqttHttpProxyNotApi},
        {"GET /api" + kEnd, MqttHttpProxyNotApi},
        {"GET /index.html" + kEnd, MqttHttpProxyNotApi},
        {"GET /apix/status" + kEnd, MqttHttpProxyNotApi},
        {"GET /api/status HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n", MqttHttpProxyUpgrade},
        {"GET /api/status HTTP/1.1\r\nConnection: keep-alive, UPGRADE\r\n\r\n", MqttHttpProxyUpgrade},
        {"GET /api/input HTTP/1.1\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n", MqttHttpProxyUpgrade},
        {"", MqttHttpProxyNotHttp},
        {"POST /api/update\r\n\r\n", MqttHttpProxyNotHttp},  // no version: the server refuses it
        {"not http at all", MqttHttpProxyNotHttp},
        {"GET /api/status HTTP/1.1\r\nHost: device\r\n", MqttHttpProxyNotHttp},  // head not ended
        {"POST /api/name HTTP/1.1\r\nContent-Length: 10\r\n\r\n{}", MqttHttpProxyNotHttp},  // body cut
        // A second request behind the first would reach the server unchecked.
        {"GET /api/status" + kEnd + "POST /api/update" + kPostEnd, MqttHttpProxyNotHttp},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mqtt_http_proxy_check(c.request.data(), c.request.size()), c.verdict) << c.request;
    }
}

}  // namespace
