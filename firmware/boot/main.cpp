// The reset entry: core runtime, early hardware, the boot mode, then the Init thread.
#include "boot/orvex.h"
#include "dexi/core/check.h"
#include "dexi/core/dexi.h"
#include "dexi/core/kernel.h"
#include "dexi/core/thread.h"
#include "dexi_hal/cortex.h"
#include "dexi_hal/nvm.h"
#include "dexi_hal/rtc.h"

namespace {

constexpr uint32_t kInitStackSize = 4096;
constexpr uint32_t kUpdateSettleMs = 200;
bool update_skipped = false;

}  // namespace

bool orvex_update_skipped(void) { return update_skipped; }

int firmware_main(void) {
    dexi_init();
    dexi_hal_rtc_init_early();
    dexi_hal_nvm_init_early();

    DexiThread* init = dexi_thread_alloc_ex("Init", kInitStackSize, [](void* context) -> int32_t {
        init_task(context);
        return 0;
    }, nullptr);
    dexi_thread_set_priority(init, DexiThreadPriorityInit);

    if (dexi_hal_nvm_get_boot_mode() == DexiHalNvmBootModeUpdate) {
        dexi_delay_ms(kUpdateSettleMs);
        dexi_hal_nvm_set_boot_mode(DexiHalNvmBootModeNormal);
        if (ORVEX_UPDATE_INSTALLER != nullptr) {
            ORVEX_UPDATE_INSTALLER();
            dexi_hal_cortex_system_reset();
        }
        // No installer in this image: boot normally and say so once the log is up.
        update_skipped = true;
    }

    dexi_thread_start(init);
    dexi_run();
    dexi_crash("Kernel is Dead");
}
