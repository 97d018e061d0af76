// The updater service (record "updater"): update checks against the vendor's directory document,
// automatic installation in a nightly window, and update sessions whose steps (download, digest,
// unpack, prepare, apply) run in the service thread. A download runs in the fetch loader's threads
// and the service keeps answering checks, settings and states meanwhile; its caller is answered
// when it ends.
//
// Bundles are trusted only when signed (update_bundle/bundle_check.h): unpack checks the
// manifest's signature, every file's digest and that no file is unlisted before prepare writes
// anything, and prepare checks them again for any manifest it is given.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dexi/core/state.h"
#include "dexi/core/string.h"

#define RECORD_UPDATER "updater"

enum UpdaterStatus : uint8_t {
    UpdaterStatusOk = 0,
    UpdaterStatusBatteryLow = 1,
    UpdaterStatusBusy = 2,
    UpdaterStatusDownloadFailure = 3,
    UpdaterStatusDownloadAbort = 4,
    UpdaterStatusShaMismatch = 5,
    UpdaterStatusUnpackCreateStagingDirectoryFailure = 6,
    UpdaterStatusUnpackArchiveOpenFailure = 7,
    UpdaterStatusUnpackArchiveUnpackFailure = 8,
    UpdaterStatusInstallationPrepareManifestNotFound = 9,
    UpdaterStatusInstallationPrepareManifestInvalid = 10,
    UpdaterStatusInstallationPrepareSessionConfigSetupFailure = 11,
    UpdaterStatusInstallationPreparePointerSetupFailure = 12,
    UpdaterStatusUnknownFailure = 13,
};

enum UpdaterUpdateAction : uint8_t {
    UpdaterUpdateActionDownload = 0,
    UpdaterUpdateActionShaVerification = 1,
    UpdaterUpdateActionUnpack = 2,
    UpdaterUpdateActionInstallationPrepare = 3,
    UpdaterUpdateActionInstallationApply = 4,
    UpdaterUpdateActionNone = 5,
};

enum UpdaterUpdateEvent : uint8_t {
    UpdaterUpdateEventSessionStart = 0,
    UpdaterUpdateEventSessionStop = 1,
    UpdaterUpdateEventActionBegin = 2,
    UpdaterUpdateEventActionDone = 3,
    UpdaterUpdateEventDetailChange = 4,
    UpdaterUpdateEventActionProgress = 5,
    UpdaterUpdateEventNone = 6,
};

constexpr size_t kUpdaterDetailSize = 128;

struct UpdaterUpdateState {
    uint32_t total_size;
    uint32_t received_size;
    uint32_t speed_bytes_per_sec;
    UpdaterUpdateEvent event;
    UpdaterUpdateAction action;
    UpdaterStatus status;
    // The downloader's latest text while a download runs; after a failed step, when known, why it
    // failed ("Update bundle refused: manifest signature invalid"); set before the step's caller
    // is answered, and cleared when another step begins.
    char detail[kUpdaterDetailSize];
};

enum UpdaterCheckResult : uint8_t {
    UpdaterCheckResultAvailable = 0,
    UpdaterCheckResultNotAvailable = 1,
    UpdaterCheckResultFailure = 2,
    UpdaterCheckResultNone = 3,
};

enum UpdaterCheckEvent : uint8_t {
    UpdaterCheckEventStart = 0,
    UpdaterCheckEventStop = 1,
    UpdaterCheckEventNone = 2,
};

struct UpdaterCheckState {
    UpdaterCheckResult result;
    UpdaterCheckEvent event;
};

// The strings a caller wants filled; null ones are skipped.
struct UpdateCheckInfo {
    DexiString* version;
    DexiString* url;
    DexiString* id;
    DexiString* sha256;
    DexiString* changelog;
};

constexpr size_t kUpdaterCheckUrlSize = 513;
constexpr size_t kUpdaterChannelSize = 33;
constexpr size_t kUpdaterPublicKeySize = 513;

struct UpdaterSettings {
    char check_url[kUpdaterCheckUrlSize];
    char check_channel_id[kUpdaterChannelSize];
    int32_t check_startup_interval;  // ms
    int32_t check_interval;          // ms
    bool autoupdate_enabled;
    int32_t autoupdate_interval_start;  // minutes of the day
    int32_t autoupdate_interval_end;    // minutes of the day, exclusive
    char public_key[kUpdaterPublicKeySize];  // PEM of the vendor's ECDSA P-256 key
};

constexpr const char kUpdaterBundlePath[] = "/ext/update/bundle.tar";
constexpr const char kUpdaterStagingPath[] = "/ext/update/staging";
constexpr const char kUpdaterManifestPath[] = "/ext/update/staging/update.json";
constexpr const char kUpdaterDirectoryPath[] = "/ext/update/directory.json";
constexpr const char kUpdaterPointerPath[] = "/ext/.sys_update.txt";
constexpr const char kUpdaterSessionConfigPath[] = "/ext/.update_session.json";
constexpr const char kUpdaterRecoveryManifestPath[] = "/bkp/recovery/update.json";
constexpr uint8_t kUpdaterBatteryMinPercent = 40;

typedef struct Updater Updater;

#ifdef __cplusplus
extern "C" {
#endif

int32_t updater_srv(void* context);

UpdaterStatus updater_session_start(Updater* updater);
void updater_session_stop(Updater* updater);
UpdaterStatus updater_download(Updater* updater, const char* url, const char* path, bool wait);
void updater_abort_download(Updater* updater);
UpdaterStatus updater_verify_bundle_sha(Updater* updater, const char* tar_path, const char* sha256, bool wait);
UpdaterStatus updater_unpack(Updater* updater, const char* tar_path, const char* staging_path,
                             DexiString* manifest_path_out, bool wait);
UpdaterStatus updater_installation_prepare(Updater* updater, const char* manifest_path, bool wait);
UpdaterStatus updater_installation_apply(Updater* updater, bool wait);
// The caller holds the session; the worker stops it at the end.
void updater_install_from_url(Updater* updater, const char* url, const char* sha256);
UpdaterStatus updater_check_for_update(Updater* updater);
DexiState* updater_get_update_state(Updater* updater);
DexiState* updater_get_check_state(Updater* updater);
void updater_get_check_info(Updater* updater, UpdateCheckInfo* info);
void updater_get_settings(Updater* updater, UpdaterSettings* out);
bool updater_set_settings(Updater* updater, const UpdaterSettings* in);
void updater_pause_autoupdates(Updater* updater);
void updater_resume_autoupdates(Updater* updater);
UpdaterStatus updater_get_allowance_status(Updater* updater);
const char* updater_get_status_string(UpdaterStatus status);
const char* updater_get_active_version(void);

// Factory reset: format /ext, optionally ask for shipping mode, prepare the recovery bundle and
// apply it. The caller holds a session.
void factory_reset_perform(Updater* updater, bool shipping_mode);

// The settings file, for the service and its tests.
UpdaterSettings updater_settings_default(void);
UpdaterSettings updater_settings_load(void);
bool updater_settings_save(const UpdaterSettings* settings);

// Whether minute-of-day `minute` lies in the automatic-installation window [start, end), which
// wraps midnight when end < start.
bool updater_window_contains(int32_t start, int32_t end, int32_t minute);

#ifdef __cplusplus
}
#endif
