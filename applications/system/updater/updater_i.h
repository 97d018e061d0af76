// The updater service's record and the parts its files share. The record's fields belong to the
// service thread unless a comment says otherwise.
#pragma once

#include <string>

#include "dexi/core/event_flag.h"
#include "dexi/core/event_loop.h"
#include "dexi/core/event_loop_timer.h"
#include "dexi/core/message_queue.h"
#include "dexi/core/mutex.h"
#include "dexi/core/semaphore.h"
#include "fetch/fetch_loader.h"
#include "power/power.h"
#include "storage/storage.h"
#include "updater/updater.h"

// Pauses of automatic installation that may be held at once.
constexpr uint32_t kUpdaterPausesMax = 16;
constexpr uint32_t kUpdateCheckerStackSize = 2048;
constexpr uint32_t kUpdateInstallStackSize = 2048;

enum MessageType : uint8_t {
    MessageTypeSessionStart = 0,
    MessageTypeSessionStop = 1,
    MessageTypeDownload = 2,
    MessageTypeVerifyBundleSha = 3,
    MessageTypeUnpack = 4,
    MessageTypeInstallationPrepare = 5,
    MessageTypeInstallationApply = 6,
    MessageTypeCheckForUpdate = 7,
    MessageTypeGetSettings = 8,
    MessageTypeSetSettings = 9,
    MessageTypeCount = 10,
};

// Texts are copies owned by the message and freed when it is answered.
struct UpdaterMessage {
    MessageType type;
    DexiEventFlag* api_lock;       // null for an asynchronous call
    UpdaterStatus* result_status;  // null for an asynchronous call
    DexiString* url;
    DexiString* path;  // download destination, tar path or manifest path
    DexiString* staging_path;
    DexiString* sha256;
    DexiString* manifest_out;  // the caller's
    UpdaterSettings* settings;  // the caller's
};

struct DownloadQueueMessage {
    bool is_abort_request;
    UpdaterStatus status;
};

enum UpdaterCustomEvent : uint32_t {
    UpdaterCustomEventCheckSuccess = 1,
    UpdaterCustomEventCheckFailure = 2,
};

struct Updater {
    Storage* storage;
    Power* power;
    DexiEventLoop* event_loop;
    DexiMessageQueue* queue;
    UpdaterSettings settings;
    DexiSemaphore* update_lock;  // taken for the length of a session (any thread)
    DexiState* update_state;
    DexiState* check_state;
    FetchLoader* download_loader;
    DexiMessageQueue* download_queue;  // results and abort requests (any thread)
    UpdaterMessage download_pending;   // the download step waiting for its result
    bool download_pending_set;
    UpdaterMessage deferred[8];  // session steps that arrived during a download, in order
    size_t deferred_count;
    DexiSemaphore* checker_lock;  // taken while a check runs (any thread)
    DexiEventLoopTimer* check_timer;
    DexiMutex* check_info_mutex;  // guards the last offer (any thread)
    DexiString* check_version;
    DexiString* check_url;
    DexiString* check_id;
    DexiString* check_sha256;
    DexiString* check_changelog;
    DexiEventLoopTimer* autoupdate_timer;
    DexiSemaphore* autoupdate_semaphore;  // its taken count is the number of pauses held
};

// Starts a check in the thread "UpdateChecker"; false while one runs.
bool update_checker_start(Updater* updater);
// The session is the caller's; the worker "UpdateInstall" stops it at the end.
void updater_install_start(Updater* updater, const char* url, const char* sha256, bool is_autoupdate);
bool updater_is_paused(Updater* updater);
void updater_raise_custom_event(Updater* updater, uint32_t event);
// The co-processor's running network firmware version ("sl_nwp_firmware" of its "device_info"),
// empty when it cannot be read.
std::string updater_read_running_radio_version(void);
// Uploads the co-processor images an installed update left (first start after the stage), in a
// thread of its own that holds the update session until it is done; nothing when none are left.
void updater_coprocessor_pending_start(Updater* updater);
