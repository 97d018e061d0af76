// Core runtime bring-up, in the order the rest depends on: the heap first (everything allocates),
// then the reaper queue, the log and the record registry.
#include "dexi/core/dexi.h"

#include "dexi/core/check.h"
#include "dexi/core/crash_i.h"
#include "dexi/core/kernel.h"
#include "dexi/core/log.h"
#include "dexi/core/memmgr.h"
#include "dexi/core/record.h"
#include "dexi/core/thread.h"
#include "kernel/kernel.h"

void dexi_init(void) {
    dexi_check(!dexi_kernel_is_irq_or_masked());
    dexi_check(!dexi_kernel_is_running());
    dexi_crash_init();
    memmgr_init();
    dexi_thread_init();
    dexi_log_init();
    dexi_record_init();
}

void dexi_run(void) {
    dexi_check(!kernel_in_isr());
    dexi_check(!dexi_kernel_is_running());
    kernel_start_scheduler();
}

void dexi_background(void) {
    for (;;) dexi_thread_scrub();
}
