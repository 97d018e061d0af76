// Processor core of the simulated board: reset, halt and busy-waits map onto the machine.
#include "dexi_hal/cortex.h"

#include "kernel/kernel.h"
#include "kernel/machine.h"
#include "models/log_port.h"
#include "models/stage_launch.h"

void dexi_hal_cortex_system_reset() { machine_stop(MachineStop::Reset); }

void dexi_hal_deinit_early() {}

uint8_t* dexi_hal_cortex_sram_area(size_t* size) { return stage_launch_sram(size); }

void dexi_hal_cortex_jump(DexiHalCortexJump target) {
    if (target == DexiHalCortexJumpSRAM) stage_launch_run();  // returns only when the program cannot start
    static const char kNotice[] = "[boot loader] no firmware download host on USB; reset\r\n";
    if (target == DexiHalCortexJumpDFU) log_port_write(kNotice, sizeof(kNotice) - 1);
    machine_stop(MachineStop::Reset);
}

void dexi_hal_cortex_halt() { machine_stop(MachineStop::Halt); }

void dexi_hal_cortex_debug_enable(bool) {}

void dexi_hal_cortex_delay_us(uint32_t us) { kernel_busy_wait_us(us); }
