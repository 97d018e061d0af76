// The cloud's HTTP proxy (thread "MqttHttpProxySrv", app id "mqtt_http_proxy"): raw HTTP requests
// that arrive on the linked session's "http-request" topic are passed unchanged to the device's
// own web server over loopback, and the server's raw answer goes back to the request's response
// topic with its Correlation Data. The proxy's connections are registered as a repeater's, so the
// web server trusts them as it trusts the USB computer; the bundle upload refuses them.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr const char* kMqttHttpProxyTag = "MqttHttpProxy";
constexpr const char* kMqttHttpProxyTopic = "http-request";
constexpr uint32_t kMqttHttpProxyTimeoutMs = 5000;
constexpr uint32_t kMqttHttpProxyPollMs = 1000;
// Requests carried at once, and the largest answer carried back (below the MQTT packet cap); over
// either, the cloud gets kMqttHttpProxyBusy.
constexpr size_t kMqttHttpProxyInFlightMax = 4;
constexpr size_t kMqttHttpProxyAnswerMax = 48 * 1024;
constexpr char kMqttHttpProxyUnprocessable[] = "HTTP/1.1 422 Unprocessable Entity\r\n\r\n";
constexpr char kMqttHttpProxyBusy[] = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n";

#ifdef __cplusplus
extern "C" {
#endif

int32_t mqtt_http_proxy_srv(void* context);
// Requests the proxy holds now (for tests: none is left behind after time-outs).
size_t mqtt_http_proxy_requests_alive(void);

#ifdef __cplusplus
}
#endif
