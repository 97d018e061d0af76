// The updater seam over the updater service (record "updater"). A check and an installation are
// watched through the service's observable states; the watchers live here, one of each, since
// one settings application runs at a time. Their callbacks run in the updater's threads.
#include "settings_helpers/updater_port.h"

#include "dexi/core/record.h"
#include "dexi/core/state.h"
#include "updater/updater.h"

namespace {

struct InstallWatch {
    DexiStateSub* subscription;
    UpdaterPortProgressCallback progress;
    UpdaterPortDoneCallback done;
    void* context;
};

InstallWatch install_watch;

Updater* open_updater() {
    return dexi_record_exists(RECORD_UPDATER) ? static_cast<Updater*>(dexi_record_open(RECORD_UPDATER)) : nullptr;
}

void close_updater(Updater* updater) {
    if (updater) dexi_record_close(RECORD_UPDATER);
}

UpdaterPortStatus port_status(UpdaterStatus status) {
    switch (status) {
    case UpdaterStatusOk: return UpdaterPortStatusOk;
    case UpdaterStatusBatteryLow: return UpdaterPortStatusBatteryLow;
    case UpdaterStatusBusy: return UpdaterPortStatusBusy;
    case UpdaterStatusDownloadAbort: return UpdaterPortStatusDownloadAbort;
    default: return UpdaterPortStatusFailed;
    }
}

// The updater's threads.
void on_update_state(const void* item, void*) {
    const auto* state = static_cast<const UpdaterUpdateState*>(item);
    if (state->event == UpdaterUpdateEventActionProgress && state->action == UpdaterUpdateActionDownload &&
        install_watch.progress) {
        install_watch.progress(state->received_size, state->total_size, install_watch.context);
    }
    if (state->event == UpdaterUpdateEventActionDone && state->status != UpdaterStatusOk && install_watch.done) {
        install_watch.done(port_status(state->status), install_watch.context);
    }
}

}  // namespace

bool updater_port_present(void) {
    return dexi_record_exists(RECORD_UPDATER);
}

UpdaterPortCheckResult updater_port_check_result(void) {
    Updater* updater = open_updater();
    if (updater == nullptr) return UpdaterPortCheckResultNone;
    UpdaterCheckState state{};
    dexi_state_get(updater_get_check_state(updater), &state);
    close_updater(updater);
    return static_cast<UpdaterPortCheckResult>(state.result);
}

// The service marks the check started before it answers, so a later Stop is this check's end.
bool updater_port_check_start(void) {
    Updater* updater = open_updater();
    if (updater == nullptr) return false;
    const UpdaterStatus status = updater_check_for_update(updater);  // Busy: the running check will end
    close_updater(updater);
    return status == UpdaterStatusOk || status == UpdaterStatusBusy;
}

bool updater_port_check_finished(UpdaterPortCheckResult* result) {
    Updater* updater = open_updater();
    if (updater == nullptr) {
        *result = UpdaterPortCheckResultFailure;
        return true;
    }
    UpdaterCheckState state{};
    dexi_state_get(updater_get_check_state(updater), &state);
    close_updater(updater);
    if (state.event != UpdaterCheckEventStop) return false;
    *result = static_cast<UpdaterPortCheckResult>(state.result);
    return true;
}

bool updater_port_get_check_info(UpdaterPortCheckInfo* info) {
    Updater* updater = open_updater();
    if (updater == nullptr) return false;
    UpdateCheckInfo check{info->version, info->url, nullptr, info->sha256, nullptr};
    updater_get_check_info(updater, &check);
    close_updater(updater);
    return true;
}

UpdaterPortStatus updater_port_session_start(void) {
    Updater* updater = open_updater();
    if (updater == nullptr) return UpdaterPortStatusUnavailable;
    const UpdaterStatus status = updater_session_start(updater);
    close_updater(updater);
    return port_status(status);
}

void updater_port_session_stop(void) {
    Updater* updater = open_updater();
    if (updater == nullptr) return;
    updater_session_stop(updater);
    close_updater(updater);
}

UpdaterPortStatus updater_port_install(const UpdaterPortCheckInfo* info, UpdaterPortProgressCallback progress,
                                       UpdaterPortDoneCallback done, void* context) {
    Updater* updater = open_updater();
    if (updater == nullptr) return UpdaterPortStatusUnavailable;
    updater_port_install_cancel();
    install_watch.progress = progress;
    install_watch.done = done;
    install_watch.context = context;
    install_watch.subscription = dexi_state_subscribe(updater_get_update_state(updater), on_update_state, nullptr);
    const char* sha256 = dexi_string_empty(info->sha256) ? nullptr : dexi_string_get_cstr(info->sha256);
    updater_install_from_url(updater, dexi_string_get_cstr(info->url), sha256);
    close_updater(updater);
    return UpdaterPortStatusOk;
}

void updater_port_install_cancel(void) {
    if (install_watch.subscription == nullptr) return;
    dexi_state_unsubscribe(install_watch.subscription);
    install_watch = {};
}

void updater_port_abort_download(void) {
    Updater* updater = open_updater();
    if (updater == nullptr) return;
    updater_abort_download(updater);
    close_updater(updater);
}

// Returns only when the reset could not be prepared (a prepared one restarts the device).
UpdaterPortStatus updater_port_factory_reset(void) {
    Updater* updater = open_updater();
    if (updater == nullptr) return UpdaterPortStatusUnavailable;
    factory_reset_perform(updater, false);
    close_updater(updater);
    return UpdaterPortStatusFailed;
}

bool updater_port_get_auto_update(bool* enabled) {
    Updater* updater = open_updater();
    if (updater == nullptr) return false;
    UpdaterSettings settings{};
    updater_get_settings(updater, &settings);
    close_updater(updater);
    *enabled = settings.autoupdate_enabled;
    return true;
}

bool updater_port_set_auto_update(bool enabled) {
    Updater* updater = open_updater();
    if (updater == nullptr) return false;
    UpdaterSettings settings{};
    updater_get_settings(updater, &settings);
    settings.autoupdate_enabled = enabled;
    const bool saved = updater_set_settings(updater, &settings);
    close_updater(updater);
    return saved;
}
