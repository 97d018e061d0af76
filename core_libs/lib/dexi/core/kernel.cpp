// Kernel helpers: context queries, ticks and delays, and the critical section of the core
// runtime. The kernel's own critical section nests and works in every context (threads, interrupt
// handlers, before the scheduler starts), so one mechanism serves all three cases here.
#include "dexi/core/kernel.h"

#include "dexi/core/check.h"
#include "dexi_hal/cortex.h"
#include "kernel/kernel.h"

namespace {

// Above this a delay of `ms` + 1 ticks would wrap; such delays are taken as given.
constexpr uint32_t kDelayMsLongest = 0xFFFFFFFDU;
// Spinning in slices keeps the microsecond count inside 32 bits.
constexpr uint32_t kSpinSliceMs = 1000;

}  // namespace

bool dexi_kernel_is_irq_or_masked(void) {
    return kernel_in_isr() || (kernel_is_scheduler_started() && kernel_irqs_masked());
}

bool dexi_kernel_is_running(void) {
    return kernel_is_scheduler_started();
}

uint32_t dexi_kernel_get_tick_frequency(void) {
    return kKernelTickRateHz;
}

uint32_t dexi_get_tick(void) {
    return kernel_get_tick();
}

uint32_t dexi_ms_to_ticks(uint32_t milliseconds) {
    return milliseconds;
}

void dexi_delay_tick(uint32_t ticks) {
    dexi_check(!dexi_kernel_is_irq_or_masked());
    dexi_check(kernel_task_current() != kernel_task_idle());
    if(ticks == 0) {
        kernel_task_yield();
    } else {
        kernel_task_delay(ticks);
    }
}

void dexi_delay_ms(uint32_t milliseconds) {
    if(!dexi_kernel_is_running() || dexi_kernel_is_irq_or_masked()) {
        while(milliseconds > 0) {
            const uint32_t slice = milliseconds < kSpinSliceMs ? milliseconds : kSpinSliceMs;
            dexi_delay_us(slice * 1000);
            milliseconds -= slice;
        }
        return;
    }
    if(milliseconds == 0) {
        dexi_delay_tick(0);
    } else if(milliseconds <= kDelayMsLongest) {
        dexi_delay_tick(milliseconds + 1);
    } else {
        dexi_delay_tick(milliseconds);
    }
}

void dexi_delay_us(uint32_t microseconds) {
    dexi_hal_cortex_delay_us(microseconds);
}

void __dexi_critical_enter(void) {
    kernel_critical_enter();
}

void __dexi_critical_exit(void) {
    kernel_critical_exit();
}
