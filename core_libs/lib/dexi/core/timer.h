// Kernel software timer. Its callbacks run in the kernel's timer service thread, not in any event
// loop: a callback that needs a service's state hands the work over by a queue or custom event.
#pragma once

#include <cstdint>

#include "dexi/core/status.h"

typedef void (*DexiTimerCallback)(void* context);
typedef void (*DexiTimerPendingCallback)(void* context, uint32_t arg);

enum DexiTimerType : uint8_t {
    DexiTimerTypeOnce = 0,
    DexiTimerTypePeriodic = 1,
};

typedef struct DexiTimer DexiTimer;

#ifdef __cplusplus
extern "C" {
#endif

// Callback required; not from an interrupt.
DexiTimer* dexi_timer_alloc(DexiTimerCallback callback, DexiTimerType type, void* context);
// Deletes the timer and waits (dexi_timer_flush) until none of its callbacks can still run.
void dexi_timer_free(DexiTimer* timer);

// (Re)arms the timer with a period of `ticks` from now. DexiStatusErrorResource when the timer
// service cannot take the command.
DexiStatus dexi_timer_start(DexiTimer* timer, uint32_t ticks);
// Re-arms the timer with its current period from now.
DexiStatus dexi_timer_restart(DexiTimer* timer);
DexiStatus dexi_timer_stop(DexiTimer* timer);

bool dexi_timer_is_running(DexiTimer* timer);
// Tick at which the timer expires next (meaningful while it runs).
uint32_t dexi_timer_get_expire_time(DexiTimer* timer);

// Waits until the timer service thread has processed every command queued before this call.
void dexi_timer_flush(void);
// Runs callback(context, arg) in the timer service thread (also from interrupts).
void dexi_timer_pending_callback(DexiTimerPendingCallback callback, void* context, uint32_t arg);

#ifdef __cplusplus
}
#endif
