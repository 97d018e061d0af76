// The factory reset: the external partition formatted, the factory's signed recovery bundle in
// "/bkp/recovery" prepared and applied, so the device starts again as it left the factory.
#include <cstdio>

#include "dexi/core/record.h"
#include "dexi_hal/nvm.h"
#include "storage/storage.h"
#include "updater/updater.h"

void factory_reset_perform(Updater* updater, bool shipping_mode) {
    printf("Performing factory reset...\r\n");
    auto* storage = static_cast<Storage*>(dexi_record_open(RECORD_STORAGE));
    printf("Formatting EMMC...\r\n");
    const FS_Error error = storage_sd_format(storage, "/ext");
    if (error == FSE_OK) {
        printf("EMMC was successfully formatted\r\n");
    } else {
        printf("EMMC formatting error: %s\r\n", storage_error_get_desc(error));
    }
    dexi_record_close(RECORD_STORAGE);
    if (shipping_mode) dexi_hal_nvm_set_flag(DexiHalNvmFlagRebootIntoShippingMode);
    printf("Resetting firmware to factory default...\r\n");
    const UpdaterStatus status = updater_installation_prepare(updater, kUpdaterRecoveryManifestPath, true);
    if (status != UpdaterStatusOk) {
        printf("Factory reset prepare install failed: %s\r\n", updater_get_status_string(status));
        return;
    }
    printf("Preparation for the installation is complete, device will reboot...\r\n");
    fflush(stdout);
    updater_installation_apply(updater, true);
}
