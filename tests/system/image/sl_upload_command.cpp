// Test image only: "sl_upload 917|917_ta|917_probe [PATH]" runs the co-processor uploader's side
// of "update 917", "update 917_ta" and "update 917_probe", so system tests can upload through the
// boot loader before the image's own "update" command carries them.
#include <cstdio>

#include "cli/cli.h"
#include "dexi/core/record.h"
#include "dexi/core/string.h"
#include "sl_updater/sl_updater.h"
#include "test_servers.h"

namespace {

void sl_upload_command(PipeSide* pipe, DexiString* args, void*) {
    DexiString* kind = dexi_string_alloc();
    DexiString* path = dexi_string_alloc();
    args_read_string_and_trim(args, kind);
    args_read_probably_quoted_string_and_trim(args, path);
    if (dexi_string_equal_str(kind, "917_probe")) {
        sl_updater_cli_probe(pipe);
    } else if ((dexi_string_equal_str(kind, "917") || dexi_string_equal_str(kind, "917_ta")) && !dexi_string_empty(path)) {
        sl_updater_cli_update(pipe, dexi_string_get_cstr(path), dexi_string_equal_str(kind, "917_ta"));
    } else {
        printf("usage: sl_upload 917|917_ta|917_probe [PATH]\r\n");
    }
    printf("\r\n");
    dexi_string_free(kind);
    dexi_string_free(path);
}

}  // namespace

void test_sl_upload_command_add() {
    auto* registry = static_cast<CliRegistry*>(dexi_record_open(RECORD_CLI));
    cli_registry_add_command(registry, "sl_upload", CliCommandFlagDefault, sl_upload_command, nullptr);
    dexi_record_close(RECORD_CLI);
}
