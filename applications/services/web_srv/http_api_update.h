// The update family "/api/update": checks, the update's states, the change log, installing the
// offered version, aborting a download, the automatic-update settings, and a bundle uploaded as
// the body of POST /api/update, through the updater service "updater".
#pragma once

#include "web_srv/web_srv.h"

constexpr uint64_t kApiUpdateUploadMax = 0x6400000;  // 100 MiB
constexpr size_t kApiUpdateVersionMax = 63;          // characters of the "version" query variable
constexpr uint32_t kApiUpdateUploadIdleMs = 10000;

typedef struct {
    HttpHandlerList handlers;
} ApiUpdateCtx;

#ifdef __cplusplus
extern "C" {
#endif

void* http_api_update_alloc(void);
void http_api_update_free(void* ctx);
const HttpHandler* http_api_update_routes(size_t* count);
bool http_api_update_callback(const DexiString* path, HttpMethod method, NetConn* c, NetHttpMessage* hm, void* ctx);
bool http_api_update_hdr_callback_root(const DexiString* path, HttpMethod method, NetConn* c, NetHttpMessage* hm,
                                       void* ctx);

#ifdef __cplusplus
}
#endif
