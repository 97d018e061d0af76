// The Wi-Fi family "/api/wifi": status, networks (a scan), connect and disconnect, over the Wi-Fi
// service's API. A scan or a join takes seconds: those calls run on a thread of their own and the
// connection is answered through a wake-up when they end, so the server keeps serving meanwhile.
#pragma once

#include "web_srv/web_srv.h"
#include "wifi/wifi.h"

// Requests of the family waiting for the service at once; one more is refused with 503.
constexpr size_t kApiWifiJobsMax = 4;
// A scan answers with at most this many networks.
constexpr uint8_t kApiWifiNetworksMax = 20;

#ifdef __cplusplus
extern "C" {
#endif

void* api_wifi_alloc(void);
void api_wifi_free(void* ctx);
// The family's sub-routes, in matching order.
const HttpHandler* http_api_wifi_routes(size_t* count);
bool api_wifi_callback(const DexiString* path, HttpMethod method, NetConn* c, NetHttpMessage* hm, void* ctx);

// Reads a connect body. False with the error text (the client's words JSON-escaped, ready for an
// error reply) in `error` when the body breaks a rule; nothing else is written then.
bool api_wifi_parse_connect(const char* body, size_t size, WifiCredentials* credentials, WifiIpConfig* ip_config,
                            DexiString* error);

#ifdef __cplusplus
}
#endif
