// Installation from a URL in the worker thread "UpdateInstall": download, digest, unpack, prepare
// and apply through the service's own steps, the first failure ending the chain; the session the
// caller started is stopped at the end.
#include <cstdlib>
#include <string>

#include "dexi/core/check.h"
#include "dexi/core/log.h"
#include "dexi/core/thread.h"
#include "updater/updater_i.h"

namespace {

constexpr const char* kTag = "Updater";

struct InstallRun {
    Updater* updater;
    std::string url;
    std::string sha256;
    bool is_autoupdate;
};

int32_t install_thread(void* context) {
    auto* run = static_cast<InstallRun*>(context);
    Updater* updater = run->updater;
    UpdaterStatus status = updater_download(updater, run->url.c_str(), nullptr, true);
    // An offer always carries a digest; a caller without one still gets the signature checks.
    if (status == UpdaterStatusOk && !run->sha256.empty()) {
        status = updater_verify_bundle_sha(updater, nullptr, run->sha256.c_str(), true);
    }
    if (status == UpdaterStatusOk) status = updater_unpack(updater, nullptr, nullptr, nullptr, true);
    if (status == UpdaterStatusOk) status = updater_installation_prepare(updater, nullptr, true);
    if (status == UpdaterStatusOk) {
        if (run->is_autoupdate && updater_is_paused(updater)) {
            DEXI_LOG_I(kTag, "Autoupdate: installation aborted, paused by user");
        } else {
            updater_installation_apply(updater, true);
        }
    }
    updater_session_stop(updater);
    delete run;
    return 0;
}

void install_state(DexiThread* thread, DexiThreadState state, void*) {
    if (state == DexiThreadStateStopped) dexi_thread_free(thread);
}

}  // namespace

void updater_install_start(Updater* updater, const char* url, const char* sha256, bool is_autoupdate) {
    auto* run = new InstallRun{updater, url, sha256 != nullptr ? sha256 : "", is_autoupdate};
    DexiThread* thread = dexi_thread_alloc_ex("UpdateInstall", kUpdateInstallStackSize, install_thread, run);
    dexi_thread_set_state_callback(thread, install_state);
    dexi_thread_start(thread);
}

void updater_install_from_url(Updater* updater, const char* url, const char* sha256) {
    dexi_check(updater && url);
    updater_install_start(updater, url, sha256, false);
}
