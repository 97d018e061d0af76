// The fetch loader: one URL into one file through a fetch client and a file saver, with progress,
// state texts and one final result per run. The done callback runs in the thread that reaps ended
// threads, after the loader's semaphore was released, so it may start the next step at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dexi/core/string.h"

constexpr uint32_t kFetchLoaderStackSize = 2048;
constexpr size_t kFetchLoaderStatusQueueLength = 10;
constexpr size_t kFetchLoaderStateBufferSize = 512;
constexpr uint32_t kFetchLoaderStopChecks = 50;
constexpr uint32_t kFetchLoaderStopCheckMs = 100;

struct FetchLoaderStatus {
    size_t total_download_size;
    size_t received_download_size;
    uint32_t speed_bytes_per_sec;
};

enum FetchLoaderDoneStatus : uint8_t {
    FetchLoaderDoneStatusSuccess = 0,
    FetchLoaderDoneStatusFailure = 1,
    FetchLoaderDoneStatusAbort = 2,
};

typedef void (*FetchLoaderCallbackStatus)(const FetchLoaderStatus* status, void* context);
typedef void (*FetchLoaderCallbackState)(const DexiString* text, void* context);
typedef void (*FetchLoaderCallbackDone)(FetchLoaderDoneStatus status, void* context);

typedef struct FetchLoader FetchLoader;

#ifdef __cplusplus
extern "C" {
#endif

FetchLoader* fetch_loader_alloc(void);
void fetch_loader_free(FetchLoader* loader);
void fetch_loader_set_status_callback(FetchLoader* loader, FetchLoaderCallbackStatus callback, void* context);
void fetch_loader_set_state_callback(FetchLoader* loader, FetchLoaderCallbackState callback, void* context);
void fetch_loader_set_done_callback(FetchLoader* loader, FetchLoaderCallbackDone callback, void* context);
// False (and nothing changes) while a run is in progress.
bool fetch_loader_run(FetchLoader* loader, const char* url, const char* path);
// Asks the running download to stop and waits up to 5 s for it. A client that takes longer is
// logged and left to finish on its own; its done callback still reports the abort.
void fetch_loader_forced_done(FetchLoader* loader);
// The same request without waiting: the done callback reports the abort once the client stopped.
void fetch_loader_request_stop(FetchLoader* loader);
bool fetch_loader_is_running(FetchLoader* loader);

#ifdef __cplusplus
}
#endif
