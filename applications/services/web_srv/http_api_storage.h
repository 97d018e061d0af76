// The API family "storage": files on the external volume "/ext" (status, list, read, mkdir,
// rename, remove, and write as a streamed upload). Files of secrets or trust are out of its reach.
#pragma once

#include "web_srv/web_srv.h"

typedef struct {
    HttpHandlerList handlers;
} ApiStorageCtx;

#ifdef __cplusplus
extern "C" {
#endif

void* api_storage_alloc(void);
void api_storage_free(void* ctx);
bool api_storage_callback(const DexiString* path, HttpMethod method, NetConn* c, NetHttpMessage* hm, void* ctx);
bool api_storage_headers_callback(const DexiString* path, HttpMethod method, NetConn* c, NetHttpMessage* hm,
                                  void* ctx);

#ifdef __cplusplus
}
#endif
