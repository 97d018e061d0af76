// What the settings applications ask of the updater service, in one place: checks, the session,
// installation from the offered bundle, the factory reset and the auto-update setting. Without
// the updater's record (a test image without the service) every question is answered as a failure
// that the screens show, so nothing waits for a service that is not there.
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

// Download progress (received of total bytes; total 0 while unknown) and the
// end of an installation action with its status.
typedef void (*UpdaterPortProgressCallback)(uint32_t received, uint32_t total, void* context);
typedef void (*UpdaterPortDoneCallback)(UpdaterPortStatus status, void* context);

#ifdef __cplusplus
extern "C" {
#endif

bool updater_port_present(void);
// The last check's result (None when nothing was checked).
UpdaterPortCheckResult updater_port_check_result(void);
// Starts a check (or joins the one running); false when none runs. Its end is read with
// updater_port_check_finished, polled from the caller's own loop: the check's end is published from
// the thread that reaps the checker, where nothing else should run.
bool updater_port_check_start(void);
// True once the check has ended, with its result.
bool updater_port_check_finished(UpdaterPortCheckResult* result);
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
