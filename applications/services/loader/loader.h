// The loader service ("LoaderSrv", record "loader"): runs at most one application at a time as its
// own thread, looked up by name or appid in the image's application tables; stops it by sending
// it the exit signal; announces loads and stops on its channel.
//
// Every call posts one request and waits until the loader thread has handled it; none may be
// made from the loader thread itself (its channel's subscribers included).
#pragma once

#include <cstdint>

#include "dexi/core/pubsub.h"
#include "dexi/core/string.h"

#define RECORD_LOADER "loader"

typedef struct Loader Loader;

enum LoaderStatus : uint8_t {
    LoaderStatusOk = 0,
    LoaderStatusErrorAppStarted = 1,     // something runs, or the loader is locked
    LoaderStatusErrorAppNotRunning = 2,
    LoaderStatusErrorUnknownApp = 3,
    LoaderStatusErrorNoSignalHandler = 4,
};

enum LoaderEventType : uint8_t {
    LoaderEventTypeApplicationBeforeLoad = 0,
    LoaderEventTypeApplicationLoadFailed = 1,  // defined, not sent
    LoaderEventTypeApplicationStopped = 2,
};

struct LoaderEvent {
    LoaderEventType type;
};

#ifdef __cplusplus
extern "C" {
#endif

int32_t loader_srv(void* p);

// `args` may be null or empty (no arguments); `error_message`, when given, receives the outcome.
LoaderStatus loader_start(Loader* loader, const char* name, const char* args, DexiString* error_message);
LoaderStatus loader_stop(Loader* loader);
bool loader_lock(Loader* loader);
void loader_unlock(Loader* loader);
bool loader_is_locked(Loader* loader);
bool loader_get_application_name(Loader* loader, DexiString* name);
bool loader_send_signal(Loader* loader, uint32_t signal, void* arg);
// Only from a thread of the running application's appid.
bool loader_set_priority(Loader* loader, uint32_t priority);
uint32_t loader_get_priority(Loader* loader);
DexiPubSub* loader_get_pubsub(Loader* loader);
// Whether a start of `name` would find the application (by name or appid, as a start looks it
// up). Any thread, the loader's own included: it posts no request.
bool loader_has_application(Loader* loader, const char* name);

#ifdef __cplusplus
}
#endif
