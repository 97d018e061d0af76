// "sysctl": the debug flag, and (in debug mode) the backup storage's lock.
#include <cstdio>

#include "board_cli/board_cli.h"
#include "cli/cli.h"
#include "dexi/core/record.h"
#include "dexi_hal/nvm.h"
#include "storage/storage.h"

namespace {

// Switches the persistent debug flag and, while that flag is set, the write protection of the
// backup storage. Changing the flag also updates the registry, so the debug commands appear or
// vanish at once.
void print_usage() {
    printf("Usage:\r\n");
    printf("sysctl <cmd>\r\n");
    printf("Cmd list:\r\n");
    printf("\tdebug - enables or disables debug mode\r\n");
    if (dexi_hal_nvm_is_flag_set(DexiHalNvmFlagDebug)) {
        printf("\tstorage_bkp_unlock - locks or unlocks backup storage\r\n");
    }
}

void sysctl_debug(DexiString* args) {
    if (dexi_string_equal_str(args, "0")) {
        dexi_hal_nvm_reset_flag(DexiHalNvmFlagDebug);
        printf("Debug disabled.");
    } else if (dexi_string_equal_str(args, "1")) {
        dexi_hal_nvm_set_flag(DexiHalNvmFlagDebug);
        printf("Debug enabled.");
    } else {
        cli_print_usage("sysctl debug", "<1|0>", dexi_string_get_cstr(args));
    }
    // Reads the flag back from non-volatile memory, so it has to come after the change. With a
    // wrong argument the flag is as it was.
    cli_command_update_debug_mode();
}

void sysctl_backup_lock(DexiString* args) {
    // The argument answers "unlock?", so "0" means lock and makes the storage read-only, while "1"
    // makes it writable.
    const bool lock = dexi_string_equal_str(args, "0");
    if (!lock && !dexi_string_equal_str(args, "1")) {
        cli_print_usage("sysctl storage_bkp_unlock", "<1|0>", dexi_string_get_cstr(args));
        return;
    }
    auto* storage = static_cast<Storage*>(dexi_record_open(RECORD_STORAGE));
    storage_backup_set_readonly(storage, lock);
    dexi_record_close(RECORD_STORAGE);
    printf(lock ? "Backup storage locked." : "Backup storage unlocked.");
}

}  // namespace

void board_cli_sysctl(PipeSide*, DexiString* args, void*) {
    DexiString* command = dexi_string_alloc();
    args_read_string_and_trim(args, command);
    if (dexi_string_equal_str(command, "debug")) {
        // Outside debug mode storage_bkp_unlock is treated like an unknown command, and the usage
        // does not list it either.
        sysctl_debug(args);
    } else if (dexi_string_equal_str(command, "storage_bkp_unlock") && dexi_hal_nvm_is_flag_set(DexiHalNvmFlagDebug)) {
        sysctl_backup_lock(args);
    } else {
        print_usage();
    }
    dexi_string_free(command);
}
