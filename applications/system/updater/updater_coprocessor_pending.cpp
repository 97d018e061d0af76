// The co-processor images an installed update left for this firmware: the stage keeps them in
// "/ext/update/coprocessor" with the record "pending.json" (it cannot reach the co-processor
// itself), and the first start after it uploads them here, in the thread "UpdaterCoprocessor",
// holding the update session so that no other update runs meanwhile.
//
// The record is removed before the first upload: a reset or a failure during the uploads never
// makes a later start try again. A failed upload leaves the co-processor on its previous firmware
// (its boot loader installs only a whole image) and is reported in the log and in the update
// state's status and detail.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dexi/core/check.h"
#include "dexi/core/log.h"
#include "dexi/core/thread.h"
#include "toolbox/digest.h"
#include "updater/updater_coprocessor.h"
#include "updater/updater_coprocessor_record.h"
#include "updater/updater_i.h"

namespace {

constexpr const char* kTag = "Updater";
constexpr const char* kFolder = "/ext/update/coprocessor";
constexpr const char* kRecord = "/ext/update/coprocessor/pending.json";
constexpr uint32_t kThreadStack = 4096;
constexpr uint8_t kAttempts = 3;

void set_detail(Updater* updater, UpdaterUpdateEvent event, UpdaterStatus status, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

void set_detail(Updater* updater, UpdaterUpdateEvent event, UpdaterStatus status, const char* format, ...) {
    auto* state = static_cast<UpdaterUpdateState*>(dexi_state_acquire(updater->update_state));
    va_list args;
    va_start(args, format);
    vsnprintf(state->detail, sizeof state->detail, format, args);
    va_end(args);
    state->event = event;
    state->action = UpdaterUpdateActionNone;
    state->status = status;
    dexi_state_release(updater->update_state);
}

bool read_record(Storage* storage, std::string* text) {
    File* file = storage_file_alloc(storage);
    bool ok = storage_file_open(file, kRecord, FSAM_READ, FSOM_OPEN_EXISTING);
    if (ok) {
        const uint64_t size = storage_file_size(file);
        ok = size > 0 && size <= kUpdaterPendingRecordSizeMax;
        if (ok) {
            text->resize(size_t(size));
            ok = storage_file_read(file, text->data(), size_t(size)) == size;
        }
    }
    storage_file_free(file);
    return ok;
}

struct UploadReport {
    Updater* updater;
    const char* file;
};

void on_progress(uint8_t percent, bool uploaded, void* context) {
    auto* report = static_cast<UploadReport*>(context);
    if (uploaded) {
        DEXI_LOG_I(kTag, "Co-processor image %s uploaded, awaiting installation", report->file);
        set_detail(report->updater, UpdaterUpdateEventDetailChange, UpdaterStatusBusy,
                   "Co-processor image %s: installing", report->file);
    } else {
        set_detail(report->updater, UpdaterUpdateEventActionProgress, UpdaterStatusBusy,
                   "Co-processor image %s: uploading %u%%", report->file, unsigned(percent));
    }
}

bool upload(Updater* updater, const UpdaterPendingImage& image) {
    const std::string path = std::string(kFolder) + "/" + image.file;
    DexiString* digest = dexi_string_alloc();
    File* file = storage_file_alloc(updater->storage);
    const bool readable = sha256_string_calc_file(file, path.c_str(), digest, nullptr);
    storage_file_free(file);
    const bool intact = readable && image.sha256 == dexi_string_get_cstr(digest);
    dexi_string_free(digest);
    if (!intact) {
        DEXI_LOG_E(kTag, "Co-processor image %s is missing or does not match its digest", image.file.c_str());
        return false;
    }
    UploadReport report{updater, image.file.c_str()};
    for (uint8_t attempt = 0; attempt < kAttempts; attempt++) {
        DEXI_LOG_I(kTag, "Uploading co-processor image %s (attempt %u of %u)", image.file.c_str(), attempt + 1u,
                   unsigned(kAttempts));
        if (updater_coprocessor_upload(path.c_str(), image.is_network, attempt, on_progress, &report)) {
            DEXI_LOG_I(kTag, "Co-processor image %s installed", image.file.c_str());
            return true;
        }
        DEXI_LOG_W(kTag, "Co-processor image %s: attempt %u of %u failed", image.file.c_str(), attempt + 1u,
                   unsigned(kAttempts));
    }
    return false;
}

int32_t pending_thread(void* context) {
    auto* updater = static_cast<Updater*>(context);
    std::string text;
    std::vector<UpdaterPendingImage> images;
    const bool pending = read_record(updater->storage, &text) && updater_coprocessor_record_parse(text.data(), text.size(), &images);
    storage_simply_remove(updater->storage, kRecord);
    if (!pending) {
        DEXI_LOG_W(kTag, "Co-processor images without a valid pending record removed");
    }
    std::string failed;
    for (const UpdaterPendingImage& image : images) {
        if (!upload(updater, image)) failed += (failed.empty() ? "" : ", ") + image.file;
    }
    storage_simply_remove_recursive(updater->storage, kFolder);
    if (!pending) {
        // Nothing was reported as pending: the update state stays as it was.
    } else if (failed.empty()) {
        DEXI_LOG_I(kTag, "Co-processor update complete");
        set_detail(updater, UpdaterUpdateEventActionDone, UpdaterStatusOk, "Co-processor update complete");
    } else {
        DEXI_LOG_E(kTag, "Co-processor update failed (%s); the co-processor keeps its previous firmware",
                   failed.c_str());
        set_detail(updater, UpdaterUpdateEventActionDone, UpdaterStatusUnknownFailure,
                   "Co-processor update failed (%s)", failed.c_str());
    }
    dexi_semaphore_release(updater->update_lock);
    return 0;
}

void on_thread_state(DexiThread* thread, DexiThreadState state, void*) {
    if (state == DexiThreadStateStopped) dexi_thread_free(thread);
}

}  // namespace

void updater_coprocessor_pending_start(Updater* updater) {
    if (!storage_dir_exists(updater->storage, kFolder)) return;
    // The service has just started: nobody else can hold the session yet.
    dexi_check(dexi_semaphore_acquire(updater->update_lock, 0) == DexiStatusOk);
    DexiThread* thread = dexi_thread_alloc_ex("UpdaterCoprocessor", kThreadStack, pending_thread, updater);
    dexi_thread_set_state_callback(thread, on_thread_state);
    dexi_thread_start(thread);
}
