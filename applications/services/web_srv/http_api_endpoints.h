// The endpoints of the API root: "version", "status" and "name".
#pragma once

#include "dexi/core/string.h"
#include "web_srv/web_srv.h"

typedef struct {
    uint64_t boot_timestamp;  // RTC seconds when the server started
} ApiStatusCtx;

// Where the name endpoint gets and sets the device name: the device-name service unless a test set
// another table (null restores the service).
typedef struct {
    void (*get)(DexiString* name);
    bool (*set)(const DexiString* name, DexiString* error);  // false with the reason in `error`
} WebSrvDeviceName;

#ifdef __cplusplus
extern "C" {
#endif

void web_srv_set_device_name(const WebSrvDeviceName* device_name);

bool http_api_version_callback(const DexiString* path, HttpMethod method, NetConn* c, NetHttpMessage* hm, void* ctx);
void* http_api_status_alloc(void);
void http_api_status_free(void* ctx);
bool http_api_status_callback(const DexiString* path, HttpMethod method, NetConn* c, NetHttpMessage* hm, void* ctx);
bool http_api_name_callback(const DexiString* path, HttpMethod method, NetConn* c, NetHttpMessage* hm, void* ctx);
// "%02lud %02luh %02lum %02lus" of a number of seconds.
void http_api_format_uptime(uint32_t seconds, DexiString* out);

#ifdef __cplusplus
}
#endif
