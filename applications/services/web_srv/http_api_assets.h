// The API families "assets" (a drawing program's uploaded files, kept under "/ext/assets/<app>/")
// and "audio" (playing such a sound, stopping it, the volume).
#pragma once

#include "web_srv/web_srv.h"

// The folder of every program's uploaded files, made when the server starts.
#define HTTP_ASSETS_FOLDER "/ext/assets"

typedef struct {
    HttpHandlerList handlers;
} ApiAssetsCtx;

typedef struct {
    HttpHandlerList handlers;
} ApiAudioCtx;

#ifdef __cplusplus
extern "C" {
#endif

void* api_assets_alloc(void);
void api_assets_free(void* ctx);
bool api_assets_callback(const DexiString* path, HttpMethod method, NetConn* c, NetHttpMessage* hm, void* ctx);
bool api_assets_headers_callback(const DexiString* path, HttpMethod method, NetConn* c, NetHttpMessage* hm,
                                 void* ctx);

void* api_audio_alloc(void);
void api_audio_free(void* ctx);
bool api_audio_callback(const DexiString* path, HttpMethod method, NetConn* c, NetHttpMessage* hm, void* ctx);

#ifdef __cplusplus
}
#endif
