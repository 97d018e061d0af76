// The updater seam of an image without the updater service: every request fails at once with
// UpdaterPortStatusUnavailable (or "no result"), which the screens show as a failure.
#include "settings_helpers/updater_port.h"

#include "dexi/core/record.h"

namespace {

constexpr const char* kRecordUpdater = "updater";

}  // namespace

bool updater_port_present(void) {
    return dexi_record_exists(kRecordUpdater);
}

UpdaterPortCheckResult updater_port_check_result(void) {
    return UpdaterPortCheckResultNone;
}

bool updater_port_check(UpdaterPortCheckCallback callback, void* context) {
    if (callback) callback(UpdaterPortCheckResultFailure, context);
    return true;
}

void updater_port_check_cancel(void) {}

bool updater_port_get_check_info(UpdaterPortCheckInfo* info) {
    (void)info;
    return false;
}

UpdaterPortStatus updater_port_session_start(void) {
    return UpdaterPortStatusUnavailable;
}

void updater_port_session_stop(void) {}

UpdaterPortStatus updater_port_install(const UpdaterPortCheckInfo* info, UpdaterPortProgressCallback progress,
                                       UpdaterPortDoneCallback done, void* context) {
    (void)info;
    (void)progress;
    (void)done;
    (void)context;
    return UpdaterPortStatusUnavailable;
}

void updater_port_install_cancel(void) {}

void updater_port_abort_download(void) {}

UpdaterPortStatus updater_port_factory_reset(void) {
    return UpdaterPortStatusUnavailable;
}

bool updater_port_get_auto_update(bool* enabled) {
    (void)enabled;
    return false;
}

bool updater_port_set_auto_update(bool enabled) {
    (void)enabled;
    return false;
}
