// The focus timer family "/api/kuvo": the current snapshot and the two profile slots, through the
// timer service's API.
#pragma once

#include "web_srv/web_srv.h"

// The largest snapshot or profile body a PUT may carry; the documents are a few hundred bytes.
constexpr size_t kApiKuvoBodyMax = 2048;

typedef struct {
    HttpHandlerList handlers;
} ApiKuvoCtx;

#ifdef __cplusplus
extern "C" {
#endif

void* http_api_kuvo_alloc(void);
void http_api_kuvo_free(void* ctx);
// The family's sub-routes in matching order.
const HttpHandler* http_api_kuvo_routes(size_t* count);
bool http_api_kuvo_callback(const DexiString* path, HttpMethod method, NetConn* c, NetHttpMessage* hm, void* ctx);

#ifdef __cplusplus
}
#endif
