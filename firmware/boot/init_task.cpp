// The Init thread: full hardware set-up, the log port, the services and hooks, then the reaper.
#include "boot/orvex.h"
#include "dexi/core/dexi.h"
#include "dexi_hal/nvm.h"
#include "dexi_hal/rtc.h"
#include "dexi_hal/serial_log.h"
#include "dexi_hal/version.h"

namespace {
constexpr uint32_t kLogBaudRate = 230400;
}

void init_task(void*) {
    dexi_hal_serial_log_init(kLogBaudRate);
    dexi_hal_version_init();
    dexi_hal_nvm_init();
    dexi_hal_rtc_init();
    orvex_init();
    dexi_background();
}
