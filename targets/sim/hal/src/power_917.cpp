// The co-processor's reset and boot-select pins, wired to the co-processor model's lines.
#include "dexi_hal/power_917.h"

#include "dexi/core/kernel.h"
#include "models/coprocessor/coprocessor.h"

namespace {

constexpr uint32_t kResetPulseMs = 20;
constexpr uint32_t kBootSelectHoldMs = 150;

}  // namespace

void dexi_hal_power_reset_917(bool to_dfu) {
    // Push-pull outputs, both high: the pin shared with the trace output must not pick the
    // download mode by accident.
    coprocessor_drive_boot_select_line(LineLevel::High);
    coprocessor_drive_reset_line(LineLevel::High);
    if (to_dfu) coprocessor_drive_boot_select_line(LineLevel::Low);
    coprocessor_drive_reset_line(LineLevel::Low);
    dexi_delay_ms(kResetPulseMs);
    coprocessor_drive_reset_line(LineLevel::High);
    if (to_dfu) dexi_delay_ms(kBootSelectHoldMs);
    coprocessor_drive_reset_line(LineLevel::Released);
    coprocessor_drive_boot_select_line(LineLevel::Released);
}
