// The wireless families "/api/wifi" and "/api/matter" while their services are not in
// the image: each route answers 503 at once instead of waiting for a record that never comes.
#pragma once

#include "web_srv/web_srv.h"

#ifdef __cplusplus
extern "C" {
#endif

// The routes a family answers for ("wifi", "matter"), null-terminated; null for another name.
const char* const* http_api_wireless_routes(const char* family);
bool http_api_wifi_callback(const DexiString* path, HttpMethod method, NetConn* c, NetHttpMessage* hm, void* ctx);
bool http_api_matter_callback(const DexiString* path, HttpMethod method, NetConn* c, NetHttpMessage* hm, void* ctx);

#ifdef __cplusplus
}
#endif
