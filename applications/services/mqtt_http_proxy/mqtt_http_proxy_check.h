// Which raw HTTP requests the cloud may carry into the device: a complete request for the API
// ("/api/" and something after it), no WebSocket upgrade, and never the bundle upload. The method
// and path are read as the web server reads them (methods in any letter case, empty path levels
// skipped), so no spelling of a blocked request reaches its handler.
#pragma once

#include <cstddef>
#include <cstdint>

enum MqttHttpProxyMethodId : uint8_t {
    MqttHttpProxyMethodIdGet = 0,
    MqttHttpProxyMethodIdPost = 1,
    MqttHttpProxyMethodIdDelete = 2,
    MqttHttpProxyMethodIdMax = 3,  // any other method
};

typedef struct {
    const char* name;  // the API path below "/api/"
    MqttHttpProxyMethodId id;
} MqttHttpProxyBlocklistEntry;

enum MqttHttpProxyVerdict : uint8_t {
    MqttHttpProxyValid = 0,
    MqttHttpProxyNotHttp,     // does not parse as one complete HTTP request
    MqttHttpProxyNotApi,      // the path is not "/api/" followed by something
    MqttHttpProxyBlocked,     // a block-list entry
    MqttHttpProxyUpgrade,     // a WebSocket upgrade
};

#ifdef __cplusplus
extern "C" {
#endif

MqttHttpProxyVerdict mqtt_http_proxy_check(const void* data, size_t size);
bool mqtt_http_proxy_request_is_valid(const void* data, size_t size);
const char* mqtt_http_proxy_verdict_text(MqttHttpProxyVerdict verdict);

#ifdef __cplusplus
}
#endif
