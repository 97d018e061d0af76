// The "update" command in its command thread: installs from a manifest, an archive or a URL
// through an update session, and uploads co-processor images.
#include "updater/updater_cli.h"

#include <cstdio>
#include <cstring>

#include "cli/cli.h"
#include "dexi/core/record.h"
#include "dexi_hal/nvm.h"
#include "sl_updater/sl_updater.h"
#include "updater/updater.h"
#include "updater/updater_coprocessor.h"

namespace {

constexpr uint8_t kCoprocessorAttempts = 3;

void print_usage() {
    printf("Usage:\r\n");
    printf("update <917|917_ta%s|install|install_tar|install_web> path\r\n",
           dexi_hal_nvm_is_flag_set(DexiHalNvmFlagDebug) ? "|917_probe" : "");
}

enum class Source { Manifest, Tar, Web };

void install(Updater* updater, Source source, const char* argument) {
    printf("Installing update bundle from: %s\r\n", argument);
    const UpdaterStatus allowed = updater_session_start(updater);
    if (allowed != UpdaterStatusOk) {
        printf("Update not allowed: %s\r\n", updater_get_status_string(allowed));
        return;
    }
    UpdaterStatus status = UpdaterStatusOk;
    if (source == Source::Web) {
        status = updater_download(updater, argument, nullptr, true);
        if (status != UpdaterStatusOk) printf("Download failed: %s\r\n", updater_get_status_string(status));
    }
    if (status == UpdaterStatusOk && source != Source::Manifest) {
        status = updater_unpack(updater, source == Source::Tar ? argument : nullptr, nullptr, nullptr, true);
        if (status != UpdaterStatusOk) printf("Update unpack TAR failed: %s\r\n", updater_get_status_string(status));
    }
    if (status == UpdaterStatusOk) {
        status = updater_installation_prepare(updater, source == Source::Manifest ? argument : nullptr, true);
        if (status != UpdaterStatusOk) {
            printf("Update preparation failed: %s\r\n", updater_get_status_string(status));
        } else {
            printf("Update preparation successful, rebooting...\r\n");
            fflush(stdout);
            updater_installation_apply(updater, true);
        }
    }
    updater_session_stop(updater);
}

void on_upload_progress(uint8_t percent, bool uploaded, void*) {
    if (uploaded) {
        printf("\nUpload complete. Awaiting installation...\r\n");
    } else {
        printf("Uploading: %d%%\r", percent);
    }
    fflush(stdout);
}

void upload_coprocessor(const char* path, bool is_stack_image) {
    for (uint8_t attempt = 0; attempt < kCoprocessorAttempts; attempt++) {
        printf("Update in progress\r\n");
        if (updater_coprocessor_upload(path, is_stack_image, attempt, on_upload_progress, nullptr)) {
            printf("Update succeeded\r\n");
            return;
        }
        if (attempt + 1 < kCoprocessorAttempts) {
            printf("Update failed, retrying (%d/%d)\r\n", attempt + 1, kCoprocessorAttempts);
        }
    }
    printf("Update failed\r\n");
}

}  // namespace

void updater_cli(PipeSide* pipe, DexiString* args, void*) {
    DexiString* command = dexi_string_alloc();
    DexiString* argument = dexi_string_alloc();
    const bool has_command = args_read_string_and_trim(args, command);
    const bool has_argument = args_read_probably_quoted_string_and_trim(args, argument);
    const char* path = dexi_string_get_cstr(argument);
    // The boot loader's probe takes no path, and only in debug mode.
    if (has_command && dexi_string_equal_str(command, "917_probe") && dexi_hal_nvm_is_flag_set(DexiHalNvmFlagDebug)) {
        sl_updater_cli_probe(pipe);
        printf("\r\n");
    } else if (!has_command || !has_argument) {
        print_usage();
    } else if (dexi_string_equal_str(command, "917") || dexi_string_equal_str(command, "917_ta")) {
        upload_coprocessor(path, dexi_string_equal_str(command, "917_ta"));
    } else {
        const struct {
            const char* name;
            Source source;
        } kInstalls[] = {{"install", Source::Manifest}, {"install_tar", Source::Tar}, {"install_web", Source::Web}};
        bool known = false;
        for (const auto& entry : kInstalls) {
            if (!dexi_string_equal_str(command, entry.name)) continue;
            known = true;
            auto* updater = static_cast<Updater*>(dexi_record_open(RECORD_UPDATER));
            install(updater, entry.source, path);
            dexi_record_close(RECORD_UPDATER);
        }
        if (!known) print_usage();
    }
    dexi_string_free(command);
    dexi_string_free(argument);
}
