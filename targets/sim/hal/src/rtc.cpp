// Real-time clock. The calendar runs at 1 Hz with 1/256 s sub-seconds, so readings are in steps of
// 1/256 s as on the device.
#include "dexi_hal/rtc.h"

#include "dexi/core/check.h"
#include "dexi/core/kernel.h"
#include "dexi/core/log.h"
#include "models/backup_domain.h"

namespace {

constexpr uint64_t kSubSecondSteps = 256;

uint64_t quantise(uint64_t epoch_ms) {
    const uint64_t seconds = epoch_ms / 1000;
    const uint64_t steps = (epoch_ms % 1000) * kSubSecondSteps / 1000;
    return seconds * 1000 + steps * 1000 / kSubSecondSteps;
}

}  // namespace

void dexi_hal_rtc_init_early() {}

void dexi_hal_rtc_init() {
    if (backup_domain_rtc_marker() != kDexiHalRtcFirstBootMarker) {
        backup_domain_rtc_set_marker(kDexiHalRtcFirstBootMarker);
        backup_domain_rtc_set_ms(kDexiHalRtcDefaultTimestamp * 1000);
    }
    dexi_log_print_format(DexiLogLevelInfo, "DexiHalRtc", "Init OK");
}

uint64_t dexi_hal_rtc_get_timestamp_ms() {
    dexi_check(!dexi_kernel_is_irq_or_masked());
    return quantise(backup_domain_rtc_now_ms());
}

uint32_t dexi_hal_rtc_get_timestamp() { return static_cast<uint32_t>(dexi_hal_rtc_get_timestamp_ms() / 1000); }

void dexi_hal_rtc_set_timestamp_ms(uint64_t timestamp_ms) {
    dexi_check(!dexi_kernel_is_irq_or_masked());
    backup_domain_rtc_set_ms(timestamp_ms);
}
