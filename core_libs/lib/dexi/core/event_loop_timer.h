// Loop timers: timers whose callbacks run in the owner thread of an event loop.
//
// Start, restart, stop and free only record a request; the loop applies the last request of each
// timer on its next pass. So several requests made in one callback collapse into the last one,
// and nothing may follow a free. A periodic timer that falls behind skips the missed periods.
// Only the loop's owner thread may touch its timers.
#pragma once

#include <cstdint>

typedef struct DexiEventLoop DexiEventLoop;
typedef struct DexiEventLoopTimer DexiEventLoopTimer;

typedef void (*DexiEventLoopTimerCallback)(void* context);

enum DexiEventLoopTimerType : uint8_t {
    DexiEventLoopTimerTypeOnce = 0,
    DexiEventLoopTimerTypePeriodic = 1,
};

#ifdef __cplusplus
extern "C" {
#endif

DexiEventLoopTimer* dexi_event_loop_timer_alloc(DexiEventLoop* loop,
                                                DexiEventLoopTimerCallback callback,
                                                DexiEventLoopTimerType type, void* context);
// The memory is released when the loop applies the request.
void dexi_event_loop_timer_free(DexiEventLoopTimer* timer);

// Arms the timer for `interval` ticks from the pass that applies the request.
void dexi_event_loop_timer_start(DexiEventLoopTimer* timer, uint32_t interval);
// Arms the timer again with its current interval.
void dexi_event_loop_timer_restart(DexiEventLoopTimer* timer);
void dexi_event_loop_timer_stop(DexiEventLoopTimer* timer);

// Ticks until expiry; 0 once expired.
uint32_t dexi_event_loop_timer_get_remaining_time(const DexiEventLoopTimer* timer);
uint32_t dexi_event_loop_timer_get_interval(const DexiEventLoopTimer* timer);
bool dexi_event_loop_timer_is_running(const DexiEventLoopTimer* timer);

#ifdef __cplusplus
}
#endif
