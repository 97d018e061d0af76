// What the settings applications ask of the updater service, in one place: checks, the session,
// installation from the offered bundle, the factory reset and the auto-update setting. An image
// without the updater (the record "updater" absent) answers every question as a failure that the
// screens show, so nothing waits for a service that is not there.
//
// Calls block the calling thread only as long as the updater's own API does; callbacks run in the
// updater's threads and must only post.
#pragma once

#include <cstdint>

#include "dexi/core/string.h"

enum UpdaterPortStatus : uint8_t {
    UpdaterPortStatusOk = 0,
    UpdaterPortStatusBatteryLow = 1,
    UpdaterPortStatusBusy = 2,
    UpdaterPortStatusDownloadAbort = 3,
    UpdaterPortStatusFailed = 4,
    UpdaterPortStatusUnavailable = 5,  // no updater in this image
};

enum UpdaterPortCheckResult : uint8_t {
    UpdaterPortCheckResultAvailable = 0,
    UpdaterPortCheckResultNotAvailable = 1,
    UpdaterPortCheckResultFailure = 2,
    UpdaterPortCheckResultNone = 3,
};

struct UpdaterPortCheckInfo {
    DexiString* version;
    DexiString* url;
    DexiString* sha256;
};

// A finished check, or download progress (received of total bytes; total 0 while unknown) and the
// end of an installation action with its status.
typedef void (*UpdaterPortCheckCallback)(UpdaterPortCheckResult result, void* context);
typedef void (*UpdaterPortProgressCallback)(uint32_t received, uint32_t total, void* context);
typedef void (*UpdaterPortDoneCallback)(UpdaterPortStatus status, void* context);

#ifdef __cplusplus
extern "C" {
#endif

bool updater_port_present(void);
// The last check's result (None when nothing was checked).
UpdaterPortCheckResult updater_port_check_result(void);
// Starts a check; the callback hears its end once. False when none could start (the callback is
// not called then).
bool updater_port_check(UpdaterPortCheckCallback callback, void* context);
// Stops listening for the check's end (before the context goes away).
void updater_port_check_cancel(void);
bool updater_port_get_check_info(UpdaterPortCheckInfo* info);
UpdaterPortStatus updater_port_session_start(void);
void updater_port_session_stop(void);
// Download, verification and installation in the updater's worker; the session must be held.
UpdaterPortStatus updater_port_install(const UpdaterPortCheckInfo* info, UpdaterPortProgressCallback progress,
                                       UpdaterPortDoneCallback done, void* context);
void updater_port_install_cancel(void);
void updater_port_abort_download(void);
// Formats "/ext" and prepares the factory installation; the session must be held.
UpdaterPortStatus updater_port_factory_reset(void);
bool updater_port_get_auto_update(bool* enabled);
bool updater_port_set_auto_update(bool enabled);

#ifdef __cplusplus
}
#endif
