// The API root "/api" and its context: the list of API families and the access settings.
#pragma once

#include "web_srv/http_access.h"
#include "web_srv/web_srv.h"

typedef struct {
    HttpHandlerList handlers;
    ApiAccess access;
} ApiRootCtx;

#ifdef __cplusplus
extern "C" {
#endif

void* http_api_root_alloc(void);
void http_api_root_free(void* ctx);
bool http_api_root_callback(const DexiString* path, HttpMethod method, NetConn* c, NetHttpMessage* hm, void* ctx);
bool http_api_root_hdr_callback(const DexiString* path, HttpMethod method, NetConn* c, NetHttpMessage* hm, void* ctx);
// The API families in matching order (the route tree's first level below "/api").
const HttpHandler* http_api_families(size_t* count);
// Replies 400 or 405 itself when the request names an API version this server does not speak.
bool http_api_is_version_allowed(HttpMethod method, NetConn* c, const NetHttpMessage* hm);

#ifdef __cplusplus
}
#endif
