// The updater service's thread "UpdaterSvc": the API's messages through a table of handlers, the
// check and automatic-installation timers, and the end of a download. A download is started here
// and runs in the fetch loader's threads; its result comes back through the one-entry download
// queue (as does an abort request), so checks, settings and states are served while it runs, and
// session steps that arrive meanwhile wait for it in order.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dexi/core/api_lock.h"
#include "dexi/core/check.h"
#include "dexi/core/event_loop.h"
#include "dexi/core/event_loop_timer.h"
#include "dexi/core/kernel.h"
#include "dexi/core/log.h"
#include "dexi/core/message_queue.h"
#include "dexi/core/mutex.h"
#include "dexi/core/record.h"
#include "dexi/core/semaphore.h"
#include "dexi/core/thread.h"
#include "dexi_hal/cortex.h"
#include "dexi_hal/nvm.h"
#include "dexi_hal/version.h"
#include "fetch/fetch_loader.h"
#include "power/power.h"
#include "sntp/sntp.h"
#include "storage/storage.h"
#include "archive/tar_archive.h"
#include "toolbox/digest.h"
#include "toolbox/path.h"
#include "updater/update_config.h"
#include "updater/updater_i.h"

namespace {

constexpr const char* kTag = "Updater";
constexpr uint32_t kQueueLength = 8;
constexpr uint32_t kAutoupdatePeriodMs = 300000;
constexpr uint32_t kApplyDelayMs = 100;
constexpr uint32_t kApiDoneBit = 0x1;

const char* const kStatusTexts[] = {
    "Success",
    "Battery level too low",
    "Operation already in progress",
    "Failed to download update bundle",
    "Download aborted",
    "SHA256 checksum verification failed",
    "Failed to create staging directory",
    "Failed to open tar file",
    "Failed to unpack tar file",
    "Manifest not found",
    "Failed to validate manifest",
    "Failed to save session config",
    "Failed to write pointer file",
    "Unknown error",
};

void set_update_state(Updater* updater, UpdaterUpdateEvent event, UpdaterUpdateAction action, UpdaterStatus status) {
    auto* state = static_cast<UpdaterUpdateState*>(dexi_state_acquire(updater->update_state));
    state->event = event;
    state->action = action;
    state->status = status;
    dexi_state_release(updater->update_state);
}

// The update state's detail: the downloader's latest text during a download, and after a failed
// step the reason a caller can show beside its status (a status alone cannot tell a refused
// signature from a wrong digest, or a 404 from a stalled server).
void set_detail(Updater* updater, const char* format, ...) __attribute__((format(printf, 2, 3)));
void set_detail(Updater* updater, const char* format, ...) {
    auto* state = static_cast<UpdaterUpdateState*>(dexi_state_acquire(updater->update_state));
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(state->detail, sizeof state->detail, format, arguments);
    va_end(arguments);
    dexi_state_release(updater->update_state);
}

// The first error the fetch loader reported ("Error: TEXT\r\n"), without its frame; "" for none.
std::string first_download_error(Updater* updater) {
    UpdaterUpdateState state;
    dexi_state_get(updater->update_state, &state);
    const std::string detail(state.detail, strnlen(state.detail, sizeof state.detail));
    constexpr char kPrefix[] = "Error: ";
    const size_t start = detail.find(kPrefix);
    if (start == std::string::npos) return "";
    const size_t from = start + sizeof kPrefix - 1;
    return detail.substr(from, detail.find_first_of("\r\n", from) - from);
}

// --- steps (service thread) ---------------------------------------------------------------------

void on_loader_status(const FetchLoaderStatus* status, void* context) {
    auto* updater = static_cast<Updater*>(context);
    auto* state = static_cast<UpdaterUpdateState*>(dexi_state_acquire(updater->update_state));
    state->total_size = uint32_t(status->total_download_size);
    state->received_size = uint32_t(status->received_download_size);
    state->speed_bytes_per_sec = status->speed_bytes_per_sec;
    state->event = UpdaterUpdateEventActionProgress;
    dexi_state_release(updater->update_state);
}

void on_loader_state(const DexiString* text, void* context) {
    auto* updater = static_cast<Updater*>(context);
    auto* state = static_cast<UpdaterUpdateState*>(dexi_state_acquire(updater->update_state));
    snprintf(state->detail, sizeof state->detail, "%s", dexi_string_get_cstr(text));
    state->event = UpdaterUpdateEventDetailChange;
    dexi_state_release(updater->update_state);
}

// In the thread that reaps ended threads.
void on_loader_done(FetchLoaderDoneStatus done, void* context) {
    auto* updater = static_cast<Updater*>(context);
    DownloadQueueMessage message{false, done == FetchLoaderDoneStatusSuccess   ? UpdaterStatusOk
                                        : done == FetchLoaderDoneStatusFailure ? UpdaterStatusDownloadFailure
                                        : done == FetchLoaderDoneStatusAbort   ? UpdaterStatusDownloadAbort
                                                                               : UpdaterStatusUnknownFailure};
    dexi_check(dexi_message_queue_put(updater->download_queue, &message, DexiWaitForever) == DexiStatusOk);
}

// Starts the download; UpdaterStatusBusy means "answered when it ends".
UpdaterStatus do_download(Updater* updater, UpdaterMessage& message) {
    const char* url = dexi_string_get_cstr(message.url);
    const char* path = dexi_string_get_cstr(message.path);
    DEXI_LOG_I(kTag, "Downloading update bundle from %s into %s", url, path);
    {
        auto* state = static_cast<UpdaterUpdateState*>(dexi_state_acquire(updater->update_state));
        state->total_size = state->received_size = state->speed_bytes_per_sec = 0;
        state->detail[0] = '\0';
        dexi_state_release(updater->update_state);
    }
    updater->download_loader = fetch_loader_alloc();
    fetch_loader_set_status_callback(updater->download_loader, on_loader_status, updater);
    fetch_loader_set_state_callback(updater->download_loader, on_loader_state, updater);
    fetch_loader_set_done_callback(updater->download_loader, on_loader_done, updater);
    dexi_check(fetch_loader_run(updater->download_loader, url, path));
    updater->download_pending = message;
    updater->download_pending_set = true;
    return UpdaterStatusBusy;
}

UpdaterStatus do_verify_bundle_sha(Updater* updater, UpdaterMessage& message) {
    const char* path = dexi_string_get_cstr(message.path);
    DEXI_LOG_I(kTag, "Verifying SHA256 checksum of %s", path);
    File* file = storage_file_alloc(updater->storage);
    DexiString* digest = dexi_string_alloc();
    const bool read = sha256_string_calc_file(file, path, digest, nullptr);
    const bool equal = read && dexi_string_equal(digest, message.sha256);
    dexi_string_free(digest);
    storage_file_free(file);
    if (!equal) {
        DEXI_LOG_E(kTag, "SHA256 checksum verification failed for %s", path);
        return UpdaterStatusShaMismatch;
    }
    DEXI_LOG_I(kTag, "SHA256 checksum verified successfully");
    return UpdaterStatusOk;
}

UpdaterStatus do_unpack(Updater* updater, UpdaterMessage& message) {
    const char* tar_path = dexi_string_get_cstr(message.path);
    const char* staging = dexi_string_get_cstr(message.staging_path);
    DEXI_LOG_I(kTag, "Unpacking update bundle from %s into %s", tar_path, staging);
    if (storage_dir_exists(updater->storage, staging)) {
        DEXI_LOG_I(kTag, "Cleaning up staging directory recursively...");
        storage_simply_remove_recursive(updater->storage, staging);
    }
    DEXI_LOG_I(kTag, "Creating staging directory...");
    if (path_recursive_create_dir(updater->storage, staging) != FSE_OK) {
        DEXI_LOG_E(kTag, "Failed to create staging directory %s", staging);
        return UpdaterStatusUnpackCreateStagingDirectoryFailure;
    }
    TarArchive* archive = tar_archive_alloc(updater->storage);
    UpdaterStatus status = UpdaterStatusOk;
    if (!tar_archive_open(archive, tar_path, TarOpenModeReadAuto)) {
        DEXI_LOG_E(kTag, "Failed to open %s as .tar archive", tar_path);
        status = UpdaterStatusUnpackArchiveOpenFailure;
    } else if (!tar_archive_unpack_to(archive, staging, nullptr) || tar_archive_get_unpack_stats(archive).refused > 0) {
        DEXI_LOG_E(kTag, "Failed to unpack %s contents into %s", tar_path, staging);
        status = UpdaterStatusUnpackArchiveUnpackFailure;
    }
    tar_archive_free(archive);
    if (status != UpdaterStatusOk) return status;
    // Nothing of a bundle is used before its signature and every digest hold.
    const BundleCheckResult check = update_bundle_check_unpacked(updater->storage, staging, updater->settings.public_key);
    if (check != BundleCheckResult::Ok) {
        DEXI_LOG_E(kTag, "Update bundle refused: %s", bundle_check_result_text(check));
        set_detail(updater, "Update bundle refused: %s", bundle_check_result_text(check));
        storage_simply_remove_recursive(updater->storage, staging);
        return UpdaterStatusShaMismatch;
    }
    if (message.manifest_out != nullptr) {
        path_concat(staging, kUpdateManifestName, message.manifest_out);
    }
    DEXI_LOG_I(kTag, "Update bundle unpacked successfully");
    return UpdaterStatusOk;
}

bool write_pointer(Updater* updater, const char* manifest_path) {
    if (!storage_file_exists(updater->storage, manifest_path)) {
        DEXI_LOG_E(kTag, "Manifest path '%s' does not exist", manifest_path);
        return false;
    }
    DEXI_LOG_I(kTag, "Saving '%s' to pointer file", manifest_path);
    File* file = storage_file_alloc(updater->storage);
    const size_t size = strlen(manifest_path);
    bool ok = storage_file_open(file, kUpdaterPointerPath, FSAM_WRITE, FSOM_CREATE_ALWAYS);
    if (!ok) {
        DEXI_LOG_E(kTag, "Failed to open pointer file %s for writing: %s", kUpdaterPointerPath,
                   storage_file_get_error_desc(file));
    } else if (storage_file_write(file, manifest_path, size) != size) {
        DEXI_LOG_E(kTag, "Failed to write to pointer file %s: %s", kUpdaterPointerPath,
                   storage_file_get_error_desc(file));
        ok = false;
    }
    ok = storage_file_close(file) && ok;
    storage_file_free(file);
    if (!ok) storage_simply_remove(updater->storage, kUpdaterPointerPath);
    return ok;
}

UpdaterStatus do_installation_prepare(Updater* updater, UpdaterMessage& message) {
    const char* manifest_path = dexi_string_get_cstr(message.path);
    DEXI_LOG_I(kTag, "Preparing update bundle for installation using manifest %s", manifest_path);
    DEXI_LOG_I(kTag, "Checking for manifest...");
    if (!storage_file_exists(updater->storage, manifest_path)) {
        DEXI_LOG_E(kTag, "Manifest file not found: %s", manifest_path);
        return UpdaterStatusInstallationPrepareManifestNotFound;
    }
    DEXI_LOG_I(kTag, "Loading manifest configuration...");
    UpdateManifest manifest;
    if (const UpdateConfigValidation validation =
            update_config_load(updater->storage, manifest_path, updater->settings.public_key, &manifest);
        validation != UpdateConfigValidationOK) {
        set_detail(updater, "%s: %s", updater_get_status_string(UpdaterStatusInstallationPrepareManifestInvalid),
                   update_config_validation_get_error_str(validation));
        return UpdaterStatusInstallationPrepareManifestInvalid;
    }
    DEXI_LOG_I(kTag, "Setting up session config...");
    std::string running_radio;
    if (!manifest.paths[UpdateManifestPath917Radio].empty()) running_radio = updater_read_running_radio_version();
    const UpdaterSessionConfig config =
        updater_session_config_compose(updater->storage, manifest, running_radio.c_str());
    if (!updater_session_config_save(updater->storage, config)) {
        DEXI_LOG_E(kTag, "Failed to set up session config");
        return UpdaterStatusInstallationPrepareSessionConfigSetupFailure;
    }
    DEXI_LOG_I(kTag, "Setting up pointer file...");
    if (!write_pointer(updater, manifest_path)) {
        updater_session_config_delete(updater->storage);
        DEXI_LOG_E(kTag, "Failed to set up pointer file");
        return UpdaterStatusInstallationPreparePointerSetupFailure;
    }
    DEXI_LOG_I(kTag, "Update bundle prepared for installation successfully");
    return UpdaterStatusOk;
}

UpdaterStatus do_installation_apply(Updater*, UpdaterMessage&) {
    dexi_hal_nvm_set_boot_mode(DexiHalNvmBootModeUpdate);
    DEXI_LOG_I(kTag, "Boot mode set to \"update\", device will reboot...");
    dexi_delay_ms(kApplyDelayMs);
    dexi_hal_cortex_system_reset();
}

// The session's events keep the last step's action and status, so its outcome stays readable.
void set_session_event(Updater* updater, UpdaterUpdateEvent event) {
    auto* state = static_cast<UpdaterUpdateState*>(dexi_state_acquire(updater->update_state));
    state->event = event;
    dexi_state_release(updater->update_state);
}

UpdaterStatus do_session_start(Updater* updater, UpdaterMessage&) {
    set_session_event(updater, UpdaterUpdateEventSessionStart);
    return UpdaterStatusOk;
}

UpdaterStatus do_session_stop(Updater* updater, UpdaterMessage&) {
    set_session_event(updater, UpdaterUpdateEventSessionStop);
    return UpdaterStatusOk;
}

UpdaterStatus do_check_for_update(Updater* updater, UpdaterMessage&) {
    if (!update_checker_start(updater)) {
        DEXI_LOG_W(kTag, "Active update check is running, aborting");
        return UpdaterStatusBusy;
    }
    UpdaterCheckState state;
    dexi_state_get(updater->check_state, &state);
    state.event = UpdaterCheckEventStart;
    dexi_state_set(updater->check_state, &state);
    return UpdaterStatusOk;
}

UpdaterStatus do_get_settings(Updater* updater, UpdaterMessage& message) {
    *message.settings = updater->settings;
    return UpdaterStatusOk;
}

void apply_timers(Updater* updater) {
    dexi_event_loop_timer_start(updater->check_timer, uint32_t(updater->settings.check_startup_interval));
    if (updater->settings.autoupdate_enabled) {
        dexi_event_loop_timer_start(updater->autoupdate_timer, kAutoupdatePeriodMs);
    } else {
        dexi_event_loop_timer_stop(updater->autoupdate_timer);
    }
}

UpdaterStatus do_set_settings(Updater* updater, UpdaterMessage& message) {
    if (!updater_settings_save(message.settings)) return UpdaterStatusUnknownFailure;
    updater->settings = *message.settings;
    apply_timers(updater);
    return UpdaterStatusOk;
}

using Handler = UpdaterStatus (*)(Updater*, UpdaterMessage&);
struct HandlerEntry {
    Handler handler;
    UpdaterUpdateAction action;
    bool session_step;  // waits while a download runs
};
constexpr HandlerEntry kHandlers[MessageTypeCount] = {
    {do_session_start, UpdaterUpdateActionNone, true},
    {do_session_stop, UpdaterUpdateActionNone, true},
    {do_download, UpdaterUpdateActionDownload, true},
    {do_verify_bundle_sha, UpdaterUpdateActionShaVerification, true},
    {do_unpack, UpdaterUpdateActionUnpack, true},
    {do_installation_prepare, UpdaterUpdateActionInstallationPrepare, true},
    {do_installation_apply, UpdaterUpdateActionInstallationApply, true},
    {do_check_for_update, UpdaterUpdateActionNone, false},
    {do_get_settings, UpdaterUpdateActionNone, false},
    {do_set_settings, UpdaterUpdateActionNone, false},
};

void free_message_texts(UpdaterMessage& message) {
    for (DexiString* text : {message.url, message.path, message.staging_path, message.sha256}) {
        if (text != nullptr) dexi_string_free(text);
    }
}

void answer(UpdaterMessage& message, UpdaterStatus status) {
    if (message.result_status != nullptr) *message.result_status = status;
    if (message.api_lock != nullptr) dexi_event_flag_set(message.api_lock, kApiDoneBit);
    free_message_texts(message);
}

void handle(Updater* updater, UpdaterMessage& message) {
    dexi_check(message.type < MessageTypeCount);
    const HandlerEntry& entry = kHandlers[message.type];
    if (entry.session_step && updater->download_pending_set) {
        dexi_check(updater->deferred_count < kQueueLength);
        updater->deferred[updater->deferred_count++] = message;
        return;
    }
    if (entry.action != UpdaterUpdateActionNone) {
        set_update_state(updater, UpdaterUpdateEventActionBegin, entry.action, UpdaterStatusBusy);
        if (entry.action != UpdaterUpdateActionDownload) set_detail(updater, "%s", "");
    }
    const UpdaterStatus status = entry.handler(updater, message);
    if (message.type == MessageTypeDownload && updater->download_pending_set) return;  // answered at its end
    answer(message, status);
    if (entry.action != UpdaterUpdateActionNone) {
        set_update_state(updater, UpdaterUpdateEventActionDone, entry.action, status);
    }
}

void run_deferred(Updater* updater) {
    while (updater->deferred_count > 0 && !updater->download_pending_set) {
        UpdaterMessage next = updater->deferred[0];
        updater->deferred_count--;
        memmove(&updater->deferred[0], &updater->deferred[1], updater->deferred_count * sizeof(UpdaterMessage));
        handle(updater, next);
    }
}

void on_message(DexiMessageQueue* queue, void* context) {
    auto* updater = static_cast<Updater*>(context);
    UpdaterMessage message;
    if (dexi_message_queue_get(queue, &message, 0) != DexiStatusOk) return;
    handle(updater, message);
}

void finish_download(Updater* updater, UpdaterStatus status) {
    const char* url = dexi_string_get_cstr(updater->download_pending.url);
    const char* path = dexi_string_get_cstr(updater->download_pending.path);
    switch (status) {
    case UpdaterStatusOk: DEXI_LOG_I(kTag, "Update bundle downloaded successfully"); break;
    case UpdaterStatusDownloadAbort: DEXI_LOG_W(kTag, "Update bundle download aborted"); break;
    case UpdaterStatusDownloadFailure: {
        const std::string reason = first_download_error(updater);
        const char* summary = updater_get_status_string(status);
        if (reason.empty()) {
            DEXI_LOG_E(kTag, "Failed to download update bundle from %s into %s", url, path);
            set_detail(updater, "%s", summary);
        } else {
            DEXI_LOG_E(kTag, "Failed to download update bundle from %s into %s: %s", url, path, reason.c_str());
            set_detail(updater, "%s: %s", summary, reason.c_str());
        }
        break;
    }
    default: DEXI_LOG_E(kTag, "Update bundle download caused unknown failure"); break;
    }
    fetch_loader_free(updater->download_loader);
    updater->download_loader = nullptr;
    updater->download_pending_set = false;
    answer(updater->download_pending, status);
    set_update_state(updater, UpdaterUpdateEventActionDone, UpdaterUpdateActionDownload, status);
    run_deferred(updater);
}

void on_download_queue(DexiMessageQueue* queue, void* context) {
    auto* updater = static_cast<Updater*>(context);
    DownloadQueueMessage message;
    if (dexi_message_queue_get(queue, &message, 0) != DexiStatusOk) return;
    if (!message.is_abort_request) {
        if (updater->download_pending_set) finish_download(updater, message.status);
        return;
    }
    // The loader's done callback brings the real result (Abort) once the client has stopped.
    if (updater->download_loader != nullptr) fetch_loader_request_stop(updater->download_loader);
}

// --- automatic installation ---------------------------------------------------------------------

bool local_minute(int32_t* minute, int* hour, int* minutes) {
    if (!dexi_record_exists(RECORD_SNTP)) return false;
    auto* sntp = static_cast<Sntp*>(dexi_record_open(RECORD_SNTP));
    const LocalTime now = sntp_get_local_time(sntp);
    dexi_record_close(RECORD_SNTP);
    *hour = now.datetime.time.hour;
    *minutes = now.datetime.time.minute;
    *minute = *hour * 60 + *minutes;
    return true;
}

void on_autoupdate_timer(void* context) {
    auto* updater = static_cast<Updater*>(context);
    DEXI_LOG_I(kTag, "Autoupdate: starting check...");
    int32_t minute = 0;
    int hour = 0, minutes = 0;
    UpdaterCheckState check;
    dexi_state_get(updater->check_state, &check);
    if (dexi_semaphore_get_count(updater->autoupdate_semaphore) < kUpdaterPausesMax) {
        DEXI_LOG_I(kTag, "Autoupdate: skipped, on pause");
    } else if (dexi_hal_nvm_is_flag_set(DexiHalNvmFlagDebug)) {
        DEXI_LOG_I(kTag, "Autoupdate: skipped, debug is enabled");
    } else if (!local_minute(&minute, &hour, &minutes) ||
               !updater_window_contains(updater->settings.autoupdate_interval_start,
                                        updater->settings.autoupdate_interval_end, minute)) {
        DEXI_LOG_I(kTag, "Autoupdate: skipped, outside time window (%02d:%02d)", hour, minutes);
    } else if (check.result != UpdaterCheckResultAvailable) {
        DEXI_LOG_I(kTag, "Autoupdate: skipped, no update available");
    } else if (check.event != UpdaterCheckEventStop) {
        DEXI_LOG_I(kTag, "Autoupdate: skipped, check for update is running");
    } else if (const UpdaterStatus status = updater_session_start(updater); status != UpdaterStatusOk) {
        DEXI_LOG_W(kTag, "Autoupdate: failed to start (%s)", updater_get_status_string(status));
    } else {
        dexi_mutex_acquire(updater->check_info_mutex, DexiWaitForever);
        const std::string url = dexi_string_get_cstr(updater->check_url);
        const std::string sha = dexi_string_get_cstr(updater->check_sha256);
        dexi_mutex_release(updater->check_info_mutex);
        updater_install_start(updater, url.c_str(), sha.c_str(), true);
        DEXI_LOG_I(kTag, "Autoupdate: installation started");
    }
}

void on_check_timer(void* context) {
    auto* updater = static_cast<Updater*>(context);
    UpdaterMessage message{};
    message.type = MessageTypeCheckForUpdate;
    handle(updater, message);
}

void on_custom_event(uint32_t events, void* context) {
    auto* updater = static_cast<Updater*>(context);
    if (events & UpdaterCustomEventCheckSuccess) {
        dexi_event_loop_timer_start(updater->check_timer, uint32_t(updater->settings.check_interval));
    } else if (events & UpdaterCustomEventCheckFailure) {
        const uint32_t previous = dexi_event_loop_timer_get_interval(updater->check_timer);
        dexi_event_loop_timer_start(updater->check_timer, previous);
    }
}

// --- calls from other threads -------------------------------------------------------------------

UpdaterStatus post(Updater* updater, UpdaterMessage& message, bool wait) {
    dexi_check(updater);
    UpdaterStatus status = UpdaterStatusOk;
    DexiEventFlag* flag = nullptr;
    if (wait) {
        flag = dexi_event_flag_alloc();
        message.api_lock = flag;
        message.result_status = &status;
    }
    dexi_check(dexi_message_queue_put(updater->queue, &message, DexiWaitForever) == DexiStatusOk);
    if (wait) {
        dexi_event_flag_wait(flag, kApiDoneBit, DexiFlagWaitAny, DexiWaitForever);
        dexi_event_flag_free(flag);
    }
    return status;
}

void check_in_session(Updater* updater) { dexi_check(dexi_semaphore_get_count(updater->update_lock) == 0); }

}  // namespace

int32_t updater_srv(void*) {
    auto* updater = static_cast<Updater*>(calloc(1, sizeof(Updater)));
    updater->storage = static_cast<Storage*>(dexi_record_open(RECORD_STORAGE));
    updater->power = static_cast<Power*>(dexi_record_open(RECORD_POWER));
    updater->event_loop = dexi_event_loop_alloc();
    updater->queue = dexi_message_queue_alloc(kQueueLength, sizeof(UpdaterMessage));
    updater->settings = updater_settings_load();
    updater->update_lock = dexi_semaphore_alloc(1, 1);
    updater->update_state = dexi_state_alloc(sizeof(UpdaterUpdateState));
    updater->check_state = dexi_state_alloc(sizeof(UpdaterCheckState));
    updater->download_queue = dexi_message_queue_alloc(1, sizeof(DownloadQueueMessage));
    updater->checker_lock = dexi_semaphore_alloc(1, 1);
    updater->check_timer = dexi_event_loop_timer_alloc(updater->event_loop, on_check_timer,
                                                       DexiEventLoopTimerTypeOnce, updater);
    updater->autoupdate_timer = dexi_event_loop_timer_alloc(updater->event_loop, on_autoupdate_timer,
                                                            DexiEventLoopTimerTypePeriodic, updater);
    updater->autoupdate_semaphore = dexi_semaphore_alloc(kUpdaterPausesMax, kUpdaterPausesMax);
    updater->check_info_mutex = dexi_mutex_alloc(DexiMutexTypeNormal);
    for (DexiString** text : {&updater->check_version, &updater->check_url, &updater->check_id,
                              &updater->check_sha256, &updater->check_changelog}) {
        *text = dexi_string_alloc();
    }
    dexi_event_loop_subscribe_message_queue(updater->event_loop, updater->queue, DexiEventLoopEventIn, on_message,
                                            updater);
    dexi_event_loop_subscribe_message_queue(updater->event_loop, updater->download_queue, DexiEventLoopEventIn,
                                            on_download_queue, updater);
    dexi_event_loop_set_custom_event_callback(updater->event_loop, on_custom_event, updater);
    const UpdaterUpdateState update_state{0, 0, 0, UpdaterUpdateEventNone, UpdaterUpdateActionNone, UpdaterStatusOk, {}};
    dexi_state_set(updater->update_state, &update_state);
    const UpdaterCheckState check_state{UpdaterCheckResultNone, UpdaterCheckEventNone};
    dexi_state_set(updater->check_state, &check_state);
    apply_timers(updater);
    updater_coprocessor_pending_start(updater);
    dexi_record_create(RECORD_UPDATER, updater);
    dexi_event_loop_run(updater->event_loop);
    dexi_crash("UpdaterSvc event loop ended");
}

void updater_raise_custom_event(Updater* updater, uint32_t event) {
    dexi_event_loop_set_custom_event(updater->event_loop, event);
}

UpdaterStatus updater_get_allowance_status(Updater* updater) {
    dexi_check(updater);
    PowerInfo info{};
    power_get_info(updater->power, &info);
    if (info.charge >= kUpdaterBatteryMinPercent) return UpdaterStatusOk;
    if (dexi_hal_nvm_is_flag_set(DexiHalNvmFlagDebug) && power_is_usb_connected(updater->power)) return UpdaterStatusOk;
    return UpdaterStatusBatteryLow;
}

UpdaterStatus updater_session_start(Updater* updater) {
    dexi_check(updater);
    if (updater_get_allowance_status(updater) != UpdaterStatusOk) return UpdaterStatusBatteryLow;
    if (dexi_semaphore_acquire(updater->update_lock, 0) != DexiStatusOk) return UpdaterStatusBusy;
    UpdaterMessage message{};
    message.type = MessageTypeSessionStart;
    post(updater, message, false);
    return UpdaterStatusOk;
}

void updater_session_stop(Updater* updater) {
    dexi_check(updater);
    UpdaterMessage message{};
    message.type = MessageTypeSessionStop;
    post(updater, message, true);  // steps posted before it have run when the lock is free again
    dexi_semaphore_release(updater->update_lock);
}

UpdaterStatus updater_download(Updater* updater, const char* url, const char* path, bool wait) {
    dexi_check(updater && url);
    check_in_session(updater);
    DownloadQueueMessage stale;
    while (dexi_message_queue_get(updater->download_queue, &stale, 0) == DexiStatusOk) {
    }
    UpdaterMessage message{};
    message.type = MessageTypeDownload;
    message.url = dexi_string_alloc_set_str(url);
    message.path = dexi_string_alloc_set_str(path != nullptr ? path : kUpdaterBundlePath);
    return post(updater, message, wait);
}

void updater_abort_download(Updater* updater) {
    dexi_check(updater);
    const DownloadQueueMessage message{true, UpdaterStatusDownloadAbort};
    dexi_message_queue_put(updater->download_queue, &message, 0);
}

UpdaterStatus updater_verify_bundle_sha(Updater* updater, const char* tar_path, const char* sha256, bool wait) {
    dexi_check(updater && sha256);
    check_in_session(updater);
    UpdaterMessage message{};
    message.type = MessageTypeVerifyBundleSha;
    message.path = dexi_string_alloc_set_str(tar_path != nullptr ? tar_path : kUpdaterBundlePath);
    message.sha256 = dexi_string_alloc_set_str(sha256);
    return post(updater, message, wait);
}

UpdaterStatus updater_unpack(Updater* updater, const char* tar_path, const char* staging_path,
                             DexiString* manifest_path_out, bool wait) {
    dexi_check(updater);
    check_in_session(updater);
    UpdaterMessage message{};
    message.type = MessageTypeUnpack;
    message.path = dexi_string_alloc_set_str(tar_path != nullptr ? tar_path : kUpdaterBundlePath);
    message.staging_path = dexi_string_alloc_set_str(staging_path != nullptr ? staging_path : kUpdaterStagingPath);
    message.manifest_out = manifest_path_out;
    return post(updater, message, wait);
}

UpdaterStatus updater_installation_prepare(Updater* updater, const char* manifest_path, bool wait) {
    dexi_check(updater);
    check_in_session(updater);
    UpdaterMessage message{};
    message.type = MessageTypeInstallationPrepare;
    message.path = dexi_string_alloc_set_str(manifest_path != nullptr ? manifest_path : kUpdaterManifestPath);
    return post(updater, message, wait);
}

UpdaterStatus updater_installation_apply(Updater* updater, bool wait) {
    dexi_check(updater);
    check_in_session(updater);
    UpdaterMessage message{};
    message.type = MessageTypeInstallationApply;
    return post(updater, message, wait);
}

UpdaterStatus updater_check_for_update(Updater* updater) {
    UpdaterMessage message{};
    message.type = MessageTypeCheckForUpdate;
    return post(updater, message, true);
}

DexiState* updater_get_update_state(Updater* updater) {
    dexi_check(updater);
    return updater->update_state;
}

DexiState* updater_get_check_state(Updater* updater) {
    dexi_check(updater);
    return updater->check_state;
}

void updater_get_check_info(Updater* updater, UpdateCheckInfo* info) {
    dexi_check(updater && info);
    dexi_mutex_acquire(updater->check_info_mutex, DexiWaitForever);
    if (info->version != nullptr) dexi_string_set(info->version, updater->check_version);
    if (info->url != nullptr) dexi_string_set(info->url, updater->check_url);
    if (info->id != nullptr) dexi_string_set(info->id, updater->check_id);
    if (info->sha256 != nullptr) dexi_string_set(info->sha256, updater->check_sha256);
    if (info->changelog != nullptr) dexi_string_set(info->changelog, updater->check_changelog);
    dexi_mutex_release(updater->check_info_mutex);
}

void updater_get_settings(Updater* updater, UpdaterSettings* out) {
    dexi_check(out);
    UpdaterMessage message{};
    message.type = MessageTypeGetSettings;
    message.settings = out;
    post(updater, message, true);
}

bool updater_set_settings(Updater* updater, const UpdaterSettings* in) {
    dexi_check(in);
    UpdaterMessage message{};
    message.type = MessageTypeSetSettings;
    message.settings = const_cast<UpdaterSettings*>(in);
    return post(updater, message, true) == UpdaterStatusOk;
}

void updater_pause_autoupdates(Updater* updater) {
    dexi_check(updater);
    dexi_check(dexi_semaphore_acquire(updater->autoupdate_semaphore, 0) == DexiStatusOk);
}

void updater_resume_autoupdates(Updater* updater) {
    dexi_check(updater);
    dexi_check(dexi_semaphore_release(updater->autoupdate_semaphore) == DexiStatusOk);
}

bool updater_is_paused(Updater* updater) {
    return dexi_semaphore_get_count(updater->autoupdate_semaphore) < kUpdaterPausesMax;
}

const char* updater_get_status_string(UpdaterStatus status) {
    if (status > UpdaterStatusUnknownFailure) return "Unknown error code";
    return kStatusTexts[status];
}

const char* updater_get_active_version(void) {
    const Version* version = version_get();
    const char* text = version_get_version(version);
    if (text == nullptr || text[0] == '\0' || text[0] == 'r') return version_get_githash(version);
    return text;
}
