// The account family "/api/account": linking the device to a cloud account through the MQTT
// link (the request waits up to 3 s for the cloud's code), the link's status and account
// information, unlinking, and the cloud broker's profile.
#pragma once

#include "web_srv/web_srv.h"

// How long a link request waits for the cloud's code.
constexpr uint32_t kApiAccountLinkTimeoutMs = 3000;

typedef struct {
    HttpHandlerList handlers;
} ApiAccountCtx;

#ifdef __cplusplus
extern "C" {
#endif

void* http_api_account_alloc(void);
void http_api_account_free(void* ctx);
// The family's sub-routes in matching order.
const HttpHandler* http_api_account_routes(size_t* count);
bool http_api_account_callback(const DexiString* path, HttpMethod method, NetConn* c, NetHttpMessage* hm, void* ctx);

#ifdef __cplusplus
}
#endif
