// The time family "/api/time": the local time, setting the clock, the time zone and the zone list,
// through the time service "sntp".
#pragma once

#include "web_srv/web_srv.h"

constexpr size_t kApiTimeTimestampMax = 26;  // characters of the "timestamp" query variable
constexpr size_t kApiTimeZoneNameMax = 47;   // characters of the "timezone" query variable

typedef struct {
    HttpHandlerList handlers;
} ApiTimeCtx;

#ifdef __cplusplus
extern "C" {
#endif

void* http_api_time_alloc(void);
void http_api_time_free(void* ctx);
// The family's sub-routes in matching order.
const HttpHandler* http_api_time_routes(size_t* count);
bool http_api_time_callback(const DexiString* path, HttpMethod method, NetConn* c, NetHttpMessage* hm, void* ctx);

#ifdef __cplusplus
}
#endif
