// "factory_reset [-s|--shipping-mode] [-h|--help]": after a confirmation, the updater's factory
// reset (the external volume wiped, the factory's signed recovery bundle prepared and installed),
// in an update session; an image without the updater wipes the volume and restarts.
#include <cstdio>

#include "board_cli/board_cli.h"
#include "cli/cli.h"
#include "dexi/core/kernel.h"
#include "dexi/core/record.h"
#include "dexi_hal/cortex.h"
#include "dexi_hal/nvm.h"
#include "power/power.h"
#include "storage/storage.h"
#include "updater/updater.h"

namespace {

constexpr uint32_t kRebootDelayMs = 100;

typedef struct {
    bool shipping_mode;
    bool help;
} FactoryResetArgs;

void print_usage() {
    printf("Usage: factory_reset [options]\r\n");
    printf("Options:\r\n");
    printf("  -s, --shipping-mode    Enter shipping mode after performing reset\r\n");
    printf("  -h, --help             Show this help message\r\n");
}

bool parse(DexiString* args, FactoryResetArgs* parsed) {
    DexiString* word = dexi_string_alloc();
    bool ok = true;
    while (args_read_string_and_trim(args, word)) {
        if (dexi_string_equal_str(word, "-s") || dexi_string_equal_str(word, "--shipping-mode")) {
            parsed->shipping_mode = true;
        } else if (dexi_string_equal_str(word, "-h") || dexi_string_equal_str(word, "--help")) {
            parsed->help = true;
        } else {
            printf("Unknown argument: %s\r\n", dexi_string_get_cstr(word));
            ok = false;
        }
    }
    dexi_string_free(word);
    return ok;
}

// y or n, ignoring every other key; false for n or a session that went away.
bool confirmed(PipeSide* pipe) {
    char key = 0;
    while (pipe_receive(pipe, &key, 1) == 1) {
        if (key == 'y' || key == 'Y') return true;
        if (key == 'n' || key == 'N') {
            printf("\r\nCancelled");
            return false;
        }
    }
    return false;
}

// Through the updater, which reinstalls the recovery bundle; false when the image has none.
bool perform_with_updater(bool shipping_mode) {
    if (!dexi_record_exists(RECORD_UPDATER)) return false;
    auto* updater = static_cast<Updater*>(dexi_record_open(RECORD_UPDATER));
    const UpdaterStatus status = updater_session_start(updater);
    if (status != UpdaterStatusOk) {
        printf("Factory reset not allowed: %s\r\n", updater_get_status_string(status));
    } else {
        factory_reset_perform(updater, shipping_mode);
        updater_session_stop(updater);
    }
    dexi_record_close(RECORD_UPDATER);
    return true;
}

void perform(bool shipping_mode) {
    if (perform_with_updater(shipping_mode)) return;
    printf("Performing factory reset...\r\n");
    printf("Formatting EMMC...\r\n");
    fflush(stdout);
    auto* storage = static_cast<Storage*>(dexi_record_open(RECORD_STORAGE));
    const FS_Error error = storage_sd_format(storage, STORAGE_EXT_PATH_PREFIX);
    if (error == FSE_OK) {
        printf("EMMC was successfully formatted\r\n");
    } else {
        printf("EMMC formatting error: %s\r\n", storage_error_get_desc(error));
    }
    // The power service honours and clears the flag at the next start.
    if (shipping_mode) dexi_hal_nvm_set_flag(DexiHalNvmFlagRebootIntoShippingMode);
    printf("Factory reset done, device will reboot...\r\n");
    fflush(stdout);
    dexi_delay_ms(kRebootDelayMs);
    if (dexi_record_exists(RECORD_POWER)) {
        // The power service stops the storage and restarts; at the start it honours the flag.
        dexi_record_close(RECORD_STORAGE);
        auto* power = static_cast<Power*>(dexi_record_open(RECORD_POWER));
        power_reboot(power, PowerRebootNormal);
        dexi_record_close(RECORD_POWER);
        return;
    }
    storage_common_shutdown(storage);
    dexi_record_close(RECORD_STORAGE);
    dexi_hal_cortex_system_reset();
}

}  // namespace

void board_cli_factory_reset(PipeSide* pipe, DexiString* args, void*) {
    FactoryResetArgs parsed{};
    if (!parse(args, &parsed) || parsed.help) {
        print_usage();
        return;
    }
    printf("Warning! This will wipe all the data from the device! Are you sure? y/n\r\n");
    fflush(stdout);
    if (confirmed(pipe)) perform(parsed.shipping_mode);
}
