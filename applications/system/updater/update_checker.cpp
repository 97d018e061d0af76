// The update check in its short-lived thread "UpdateChecker": the directory document is
// downloaded with a fetch loader, read, and the result handed to the service's states and loop.
#include <cstdlib>
#include <string>
#include <vector>

#include "dexi/core/check.h"
#include "dexi/core/log.h"
#include "dexi/core/record.h"
#include "dexi/core/thread.h"
#include "dexi_hal/version.h"
#include "fetch/fetch_loader.h"
#include "updater/update_directory.h"
#include "updater/updater_i.h"

namespace {

// Downloads the directory document, picks the offer for the configured channel and publishes
// whether it differs from the running version. update_checker_start takes checker_lock and passes
// a heap-allocated CheckRun to a new thread, which downloads and then parses. When that thread has
// stopped, checker_state frees it, publishes the result, gives the lock back and deletes the run.
// The lock is held through all of this, so checks never overlap.
constexpr const char* kTag = "UpdateChecker";
constexpr const char* kParserTag = "UpdateParser";
// The document is read into memory whole, so this also bounds the buffer: 262144 bytes pass, one
// more fails the check.
constexpr size_t kDirectorySizeMax = 256 * 1024;

// Holds its own copies of the URL and channel, so the check does not depend on the settings
// staying unchanged while it runs.
struct CheckRun {
    Updater* updater;
    std::string url;
    std::string channel;
    UpdateOffer offer;
    bool success;
    DexiSemaphore* loader_done;
    FetchLoaderDoneStatus loader_status;
};

void on_done(FetchLoaderDoneStatus status, void* context) {
    auto* run = static_cast<CheckRun*>(context);
    // Stored before the release, so the status is in place when the waiting thread wakes.
    run->loader_status = status;
    dexi_semaphore_release(run->loader_done);
}

bool download(CheckRun* run) {
    DEXI_LOG_I(kTag, "Downloading directory file from %s to %s...", run->url.c_str(), kUpdaterDirectoryPath);
    FetchLoader* loader = fetch_loader_alloc();
    run->loader_done = dexi_semaphore_alloc(1, 0);
    // Set before the loader runs, since the wait below ends only through this callback.
    fetch_loader_set_done_callback(loader, on_done, run);
    dexi_check(fetch_loader_run(loader, run->url.c_str(), kUpdaterDirectoryPath));
    // The semaphore outlives this thread: the loader's done callback may still be inside its
    // release (in the thread that reaps the loader) when this thread wakes; the reaper frees it.
    dexi_semaphore_acquire(run->loader_done, DexiWaitForever);
    fetch_loader_free(loader);
    if (run->loader_status != FetchLoaderDoneStatusSuccess) {
        DEXI_LOG_E(kTag, "Failed to download directory file from %s to %s", run->url.c_str(), kUpdaterDirectoryPath);
        return false;
    }
    return true;
}

bool parse(CheckRun* run) {
    DEXI_LOG_I(kTag, "Parsing directory file %s...", kUpdaterDirectoryPath);
    File* file = storage_file_alloc(run->updater->storage);
    std::vector<char> text;
    bool ok = storage_file_open(file, kUpdaterDirectoryPath, FSAM_READ, FSOM_OPEN_EXISTING);
    if (ok) {
        const uint64_t size = storage_file_size(file);
        // An empty file is refused here, and the upper limit keeps the cast to size_t below from
        // losing bits.
        ok = size > 0 && size <= kDirectorySizeMax;
        if (ok) {
            text.resize(size_t(size));
            ok = storage_file_read(file, text.data(), text.size()) == text.size();
        }
    }
    storage_file_free(file);
    // After a failed open or a short read the parser is not called; both cases share the error
    // exit below.
    ok = ok && update_directory_parse(text.data(), text.size(), run->channel.c_str(), dexi_hal_version_get_hw_target(),
                                      &run->offer);
    if (!ok) {
        DEXI_LOG_E(kTag, "Failed to parse directory file %s", kUpdaterDirectoryPath);
        return false;
    }
    DEXI_LOG_I(kParserTag, "Found update channel: %s", run->offer.id.c_str());
    DEXI_LOG_I(kParserTag, "Found update ID: %s", run->offer.id.c_str());
    DEXI_LOG_I(kParserTag, "Found update version: %s", run->offer.version.c_str());
    DEXI_LOG_I(kParserTag, "Found update URL: %s", run->offer.url.c_str());
    DEXI_LOG_I(kParserTag, "Found update SHA256: %s", run->offer.sha256.c_str());
    return true;
}

int32_t checker_thread(void* context) {
    auto* run = static_cast<CheckRun*>(context);
    DEXI_LOG_I(kTag, "Beginning checking for update...");
    // A failed download skips the parse, so a directory file left from an earlier check is not
    // taken for a new one.
    run->success = download(run) && parse(run);
    return 0;
}

void publish_result(CheckRun* run) {
    Updater* updater = run->updater;
    UpdaterCheckState state{UpdaterCheckResultFailure, UpdaterCheckEventStop};
    if (run->success) {
        // Any difference counts, not just a higher number: a device running 1.2 is offered 1.1.
        const bool differs = run->offer.version != updater_get_active_version();
        state.result = differs ? UpdaterCheckResultAvailable : UpdaterCheckResultNotAvailable;
        if (differs) {
            // The five strings change under one lock, so a reader holding it sees a single offer.
            // When nothing new is found they keep their previous values.
            dexi_mutex_acquire(updater->check_info_mutex, DexiWaitForever);
            dexi_string_set_str(updater->check_version, run->offer.version.c_str());
            dexi_string_set_str(updater->check_url, run->offer.url.c_str());
            dexi_string_set_str(updater->check_id, run->offer.id.c_str());
            dexi_string_set_str(updater->check_sha256, run->offer.sha256.c_str());
            dexi_string_set_str(updater->check_changelog, run->offer.changelog.c_str());
            dexi_mutex_release(updater->check_info_mutex);
        }
    }
    // Success means that the check itself worked, even if the version is the running one; the
    // state set next tells the two apart.
    updater_raise_custom_event(updater, run->success ? UpdaterCustomEventCheckSuccess : UpdaterCustomEventCheckFailure);
    dexi_state_set(updater->check_state, &state);
}

// In the thread that reaps ended threads.
void checker_state(DexiThread* thread, DexiThreadState state, void* context) {
    // Cleanup waits for the stopped state, when the thread no longer uses the run.
    if (state != DexiThreadStateStopped) return;
    auto* run = static_cast<CheckRun*>(context);
    dexi_thread_free(thread);
    if (run->loader_done != nullptr) dexi_semaphore_free(run->loader_done);
    publish_result(run);
    // Released after publishing, so a new check cannot start before this result is out, and before
    // the delete, because the updater is reached through the run.
    dexi_semaphore_release(run->updater->checker_lock);
    DEXI_LOG_I(kTag, "Finished checking for update");
    delete run;
}

}  // namespace

bool update_checker_start(Updater* updater) {
    // The zero timeout makes a second caller return false at once while a check is under way.
    if (dexi_semaphore_acquire(updater->checker_lock, 0) != DexiStatusOk) return false;
    auto* run = new CheckRun{updater, updater->settings.check_url, updater->settings.check_channel_id, {}, false,
                             nullptr, FetchLoaderDoneStatusFailure};
    DexiThread* thread = dexi_thread_alloc_ex("UpdateChecker", kUpdateCheckerStackSize, checker_thread, run);
    dexi_thread_set_state_callback(thread, checker_state);
    dexi_thread_set_state_context(thread, run);
    // From here the run belongs to checker_state, which may delete it before this function
    // returns, so it must not be touched after the start.
    dexi_thread_start(thread);
    return true;
}
