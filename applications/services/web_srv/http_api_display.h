// The API family "display": drawing on the canvas ("draw") and the display brightness
// ("brightness").
#pragma once

#include "web_srv/web_srv.h"

typedef struct {
    HttpHandlerList handlers;
} ApiDisplayCtx;

// How long a drawing waits for the canvas to come up after asking the desktop for it (device ms).
constexpr uint32_t kApiDisplayCanvasStartWaitMs = 3000;

#ifdef __cplusplus
extern "C" {
#endif

void* http_api_display_alloc(void);
void http_api_display_free(void* ctx);
bool http_api_display_callback(const DexiString* path, HttpMethod method, NetConn* c, NetHttpMessage* hm, void* ctx);

#ifdef __cplusplus
}
#endif
