// The co-processor's side of an update: the running network firmware's version, read from its
// command line in a short-lived thread, and the one seam through which images are uploaded to its
// boot loader (the co-processor uploader, sl_updater).
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/pipe.h"
#include "cli_intercom/cli_intercom.h"
#include "dexi/core/thread.h"
#include "sl_updater/sl_updater.h"
#include "updater/updater_coprocessor.h"
#include "updater/updater_i.h"

namespace {

constexpr size_t kAnswerMax = 4096;
constexpr uint32_t kVersionThreadStack = 1024;
constexpr char kVersionKey[] = "sl_nwp_firmware";

struct VersionRun {
    PipeSide* destination;
    bool ok;
};

int32_t version_thread(void* context) {
    auto* run = static_cast<VersionRun*>(context);
    run->ok = cli_intercom_run_command("device_info", run->destination);
    return 0;
}

// The text after the key and ": " up to the end of its line.
std::string value_of(const std::string& answer) {
    const size_t key = answer.find(kVersionKey);
    if (key == std::string::npos) return {};
    const size_t colon = answer.find(": ", key);
    if (colon == std::string::npos) return {};
    const size_t end = answer.find_first_of("\r\n", colon);
    return answer.substr(colon + 2, end == std::string::npos ? std::string::npos : end - colon - 2);
}

}  // namespace

std::string updater_read_running_radio_version(void) {
    PipeSideBundle pipe;
    pipe_alloc(&pipe, kAnswerMax, 1);
    VersionRun run{pipe.bobs_side, false};
    DexiThread* thread = dexi_thread_alloc_ex("updater_nwp_version_cli", kVersionThreadStack, version_thread, &run);
    dexi_thread_start(thread);
    dexi_thread_join(thread);
    dexi_thread_free(thread);
    std::string answer;
    char piece[256];
    while (size_t available = pipe_bytes_available(pipe.alices_side)) {
        const size_t size = pipe_receive(pipe.alices_side, piece, available < sizeof piece ? available : sizeof piece);
        answer.append(piece, size);
    }
    pipe_free(pipe.bobs_side);
    pipe_free(pipe.alices_side);
    return run.ok ? value_of(answer) : std::string();
}

namespace {

// The uploader's phases as the command line shows them: the upload's percentages, then once
// that the image is uploaded.
struct UploadProgress {
    UpdaterCoprocessorProgress callback;
    void* context;
    bool uploaded;
};

void on_uploader_progress(SlUpdaterProgressPhase phase, uint8_t percent, void* context) {
    auto* progress = static_cast<UploadProgress*>(context);
    if (progress->callback == nullptr) return;
    if (phase == SL_UPDATER_PROGRESS_PHASE_UPLOADING) {
        progress->callback(percent, false, progress->context);
    } else if (!progress->uploaded) {
        progress->uploaded = true;
        progress->callback(100, true, progress->context);
    }
}

}  // namespace

bool updater_coprocessor_upload(const char* path, bool is_stack_image, uint8_t attempt,
                                UpdaterCoprocessorProgress progress, void* context) {
    UploadProgress adapter{progress, context, false};
    SlUpdater* uploader = sl_updater_alloc();
    sl_updater_set_progress_callback(uploader, on_uploader_progress, &adapter);
    const uint8_t install_timeout =
        is_stack_image ? kSlUpdaterStackImageInstallTimeoutSeconds : kSlUpdaterApplicationImageInstallTimeoutSeconds;
    const bool installed = sl_updater_run(uploader, path, is_stack_image, install_timeout, attempt);
    sl_updater_free(uploader);
    return installed;
}
