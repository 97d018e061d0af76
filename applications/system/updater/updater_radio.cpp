// The co-processor's side of an update: the running network firmware's version, read from its
// command line in a short-lived thread, and the one seam through which images are uploaded to its
// boot loader.
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/pipe.h"
#include "cli_intercom/cli_intercom.h"
#include "dexi/core/thread.h"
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

bool updater_coprocessor_upload(const char* path, bool is_stack_image, uint8_t attempt,
                                UpdaterCoprocessorProgress progress, void* context) {
    (void)path;
    (void)is_stack_image;
    (void)attempt;
    (void)progress;
    (void)context;
    // The co-processor uploader (its boot loader's Kermit transfer) is not in this image yet.
    return false;
}
