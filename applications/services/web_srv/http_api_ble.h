// The Bluetooth family "/api/ble": enable, disable, status and forgetting the pairing, through the
// BLE service's API. Each call waits for the co-processor's answer, at most the service's bound.
#pragma once

#include "web_srv/web_srv.h"

typedef struct {
    HttpHandlerList handlers;
} ApiBleCtx;

#ifdef __cplusplus
extern "C" {
#endif

void* http_api_ble_alloc(void);
void http_api_ble_free(void* ctx);
// The family's sub-routes in matching order.
const HttpHandler* http_api_ble_routes(size_t* count);
bool http_api_ble_callback(const DexiString* path, HttpMethod method, NetConn* c, NetHttpMessage* hm, void* ctx);
// The status names of the API, by the service's status value ("internal error" for Error).
const char* http_api_ble_status_name(uint8_t status);

#ifdef __cplusplus
}
#endif
