// Processor core of the simulated board: reset, halt and busy-waits map onto the machine.
#include "dexi_hal/cortex.h"

#include "kernel/kernel.h"
#include "kernel/machine.h"
#include "models/log_port.h"

void dexi_hal_cortex_system_reset() { machine_stop(MachineStop::Reset); }

void dexi_hal_deinit_early() {}

void dexi_hal_cortex_jump(DexiHalCortexJump target) {
    static const char kNotice[] = "[boot loader] no firmware download host on USB; reset\r\n";
    if (target == DexiHalCortexJumpDFU) log_port_write(kNotice, sizeof(kNotice) - 1);
    machine_stop(MachineStop::Reset);
}

void dexi_hal_cortex_halt() { machine_stop(MachineStop::Halt); }

void dexi_hal_cortex_debug_enable(bool) {}

void dexi_hal_cortex_delay_us(uint32_t us) { kernel_busy_wait_us(us); }
