// The Matter family "/api/matter": the switch of endpoint 1 and commissioning, through the Matter
// service's API.
#pragma once

#include "web_srv/web_srv.h"

#include "web_srv/http_job.h"

// The largest switch body a POST may carry; the document is a few dozen bytes.
constexpr size_t kApiMatterBodyMax = 256;
// Requests waiting for the Matter service at once; more get 503.
constexpr size_t kApiMatterJobsMax = 4;

typedef struct {
    HttpHandlerList handlers;
    HttpJobs jobs;
} ApiMatterCtx;

#ifdef __cplusplus
extern "C" {
#endif

void* http_api_matter_alloc(void);
void http_api_matter_free(void* ctx);
// The family's sub-routes in matching order.
const HttpHandler* http_api_matter_routes(size_t* count);
bool http_api_matter_callback(const DexiString* path, HttpMethod method, NetConn* c, NetHttpMessage* hm, void* ctx);

#ifdef __cplusplus
}
#endif
