// Kernel software timer: a heap block holding the kernel timer record. Commands travel through the
// timer service thread's queue, so freeing waits for that queue to drain before the memory goes:
// otherwise a callback already under way could still read the record.
#include "dexi/core/timer.h"

#include <cstdlib>

#include "dexi/core/check.h"
#include "kernel/kernel.h"

struct DexiTimer {
    KernelTimer timer;
    uint32_t period;
};

// Commands are queued without waiting: the timer service thread outranks every firmware thread,
// so its queue is only full while interrupt handlers or its own callbacks flood it.
constexpr KernelTick kCommandTimeout = 0;

DexiTimer* dexi_timer_alloc(DexiTimerCallback callback, DexiTimerType type, void* context) {
    dexi_check(!kernel_in_isr());
    dexi_check(callback);
    dexi_check(type == DexiTimerTypeOnce || type == DexiTimerTypePeriodic);
    auto* timer = static_cast<DexiTimer*>(malloc(sizeof(DexiTimer)));
    kernel_timer_create(&timer->timer, callback, context, type == DexiTimerTypePeriodic);
    return timer;
}

void dexi_timer_free(DexiTimer* timer) {
    dexi_check(!kernel_in_isr());
    dexi_check(timer);
    dexi_check(kernel_timer_delete(&timer->timer, kKernelWaitForever));
    dexi_timer_flush();
    free(timer);
}

DexiStatus dexi_timer_start(DexiTimer* timer, uint32_t ticks) {
    dexi_check(timer);
    dexi_check(ticks != kKernelWaitForever);
    timer->period = ticks;
    if(!kernel_timer_start(&timer->timer, ticks, kCommandTimeout)) {
        return DexiStatusErrorResource;
    }
    return DexiStatusOk;
}

DexiStatus dexi_timer_restart(DexiTimer* timer) {
    dexi_check(timer);
    return dexi_timer_start(timer, timer->period);
}

DexiStatus dexi_timer_stop(DexiTimer* timer) {
    dexi_check(timer);
    dexi_check(kernel_timer_stop(&timer->timer, kCommandTimeout));
    return DexiStatusOk;
}

bool dexi_timer_is_running(DexiTimer* timer) {
    dexi_check(timer);
    return kernel_timer_is_active(&timer->timer);
}

uint32_t dexi_timer_get_expire_time(DexiTimer* timer) {
    dexi_check(timer);
    return kernel_timer_expiry(&timer->timer);
}

static void timer_flush_mark(void* context, uint32_t arg) {
    kernel_semaphore_give(static_cast<KernelSemaphore*>(context));
}

void dexi_timer_flush(void) {
    dexi_check(!kernel_in_isr());
    KernelSemaphore done = {};
    kernel_semaphore_create(&done, 1, 0);
    dexi_check(kernel_timer_pend_function_call(timer_flush_mark, &done, 0, kKernelWaitForever));
    dexi_check(kernel_semaphore_take(&done, kKernelWaitForever));
    kernel_semaphore_delete(&done);
}

void dexi_timer_pending_callback(DexiTimerPendingCallback callback, void* context, uint32_t arg) {
    dexi_check(callback);
    const bool queued = kernel_in_isr()
                            ? kernel_timer_pend_function_call_from_isr(callback, context, arg)
                            : kernel_timer_pend_function_call(callback, context, arg,
                                                              kKernelWaitForever);
    dexi_check(queued);
}
