// Event loop: life of the loop, the run loop, deferred callbacks, custom events and the tick.
// The loop runs in its owner thread; only stop and custom events come from other threads and
// interrupt handlers, and they reach the loop through the owner's notification word.
#include "dexi/core/event_loop.h"

#include <cstdlib>

#include "dexi/core/check.h"
#include "dexi/core/event_loop_i.h"
#include "dexi/core/kernel.h"
#include "dexi/core/log.h"
#include "dexi/core/thread.h"

// Keeps a thread asleep until a wake flag is raised or the nearest timer or tick deadline arrives,
// then dispatches the work in that thread. A flag tells only which kind of work exists; the work
// itself sits in the loop's lists and custom bits, so it is stored first and flagged second. Stop
// is a flag too, taken at the next wait. The same thread must allocate, configure, run and free
// the loop, and free it only when it is not running.
#define TAG "DexiEventLoop"

namespace {

bool event_loop_signal_callback(uint32_t signal, void* arg, void* context) {
    dexi_assert(context);
    if(signal == DexiSignalExit) {
        dexi_event_loop_stop(static_cast<DexiEventLoop*>(context));
        return true;
    }
    return false;
}

// Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 gives 32.
uint32_t elapsed_since(uint32_t then) {
    return dexi_get_tick() - then;
}

uint32_t tick_wait_time(const DexiEventLoop* loop) {
    if(loop->tick.callback == nullptr) {
        return kDexiEventLoopWaitNever;
    }
    const uint32_t elapsed = elapsed_since(loop->tick.prev_time);
    // With an interval of 100, 30 elapsed ticks leave a wait of 70; 130 give 0, where a plain
    // subtraction would wrap to a huge wait.
    return elapsed >= loop->tick.interval ? 0 : loop->tick.interval - elapsed;
}

// A late tick advances by one interval per pass, so every missed tick still runs.
void process_tick(DexiEventLoop* loop) {
    if(loop->tick.callback == nullptr ||
       elapsed_since(loop->tick.prev_time) < loop->tick.interval) {
        return;
    }
    // Moving by the interval and not to the current time keeps the rhythm: interval 100, last tick
    // 1000 and now 1350 give three calls, then a wait of 50. It comes before the callback so that
    // a dexi_event_loop_tick_set made there keeps its own start time.
    loop->tick.prev_time += loop->tick.interval;
    loop->tick.callback(loop->tick.callback_context);
}

void process_pending_callbacks(DexiEventLoop* loop) {
    // Drains the whole queue, including callbacks that are pended by the ones running here.
    while(DexiEventLoopPendingQueueItem* item = loop->pending_queue.pop_front()) {
        const DexiEventLoopPendingCallback callback = item->callback;
        void* context = item->context;
        free(item);
        callback(context);
    }
}

void discard_pending_callbacks(DexiEventLoop* loop) {
    while(DexiEventLoopPendingQueueItem* item = loop->pending_queue.pop_front()) {
        free(item);
    }
}

void process_custom_events(DexiEventLoop* loop) {
    // Without a callback the bits stay accumulated; installing one raises the flag again.
    if(loop->custom.callback == nullptr) {
        return;
    }
    uint32_t events = 0;
    {
        // Reading and clearing must be one step, or a bit set in between would be lost. The
        // callback runs outside the section. It can receive 0: if a setter has stored its bits but
        // not yet raised the flag, an earlier wake may take them, and the late flag then finds
        // none.
        DexiCriticalSection critical;
        events = loop->custom.events;
        loop->custom.events = 0;
    }
    loop->custom.callback(events, loop->custom.context);
}

void process_flags(DexiEventLoop* loop, uint32_t flags) {
    if(flags & DexiEventLoopFlagEvent) {
        dexi_event_loop_process_waiting_item(loop);
    }
    if(flags & DexiEventLoopFlagTimer) {
        dexi_event_loop_process_timer_requests(loop);
    }
    if(flags & DexiEventLoopFlagPending) {
        process_pending_callbacks(loop);
    }
    if(flags & DexiEventLoopFlagCustom) {
        process_custom_events(loop);
    }
}

}  // namespace

void dexi_event_loop_raise(DexiEventLoop* loop, uint32_t flags) {
    if(kernel_in_isr()) {
        kernel_notify_set_bits_from_isr(loop->thread_id, kDexiEventLoopNotifyIndex, flags);
    } else {
        kernel_notify_set_bits(loop->thread_id, kDexiEventLoopNotifyIndex, flags);
    }
}

void dexi_event_loop_check_owner(const DexiEventLoop* loop) {
    dexi_check(loop->thread_id == dexi_thread_get_current_id());
}

DexiEventLoop* dexi_event_loop_alloc(void) {
    dexi_check(!kernel_in_isr());
    auto* loop = static_cast<DexiEventLoop*>(malloc(sizeof(DexiEventLoop)));
    loop->thread_id = dexi_thread_get_current_id();
    dexi_check(loop->thread_id);
    // The notification word belongs to the thread and outlives a loop; a leftover stop flag would
    // end the first run at once.
    kernel_notify_clear_bits(loop->thread_id, kDexiEventLoopNotifyIndex, kDexiEventLoopFlagAll);

    DexiThread* thread = dexi_thread_get_current();
    // A callback already installed is kept, and then DexiSignalExit does not stop this loop by
    // itself.
    if(thread && dexi_thread_get_signal_callback(thread) == nullptr) {
        dexi_thread_set_signal_callback(thread, event_loop_signal_callback, loop);
    }
    return loop;
}

void dexi_event_loop_free(DexiEventLoop* loop) {
    dexi_check(loop);
    dexi_event_loop_check_owner(loop);
    // Fails from inside a callback of the running loop, which still needs the memory after the
    // callback returns.
    dexi_check(loop->state == DexiEventLoopStateStopped);

    DexiThread* thread = dexi_thread_get_current();
    if(thread && dexi_thread_get_signal_callback(thread) == event_loop_signal_callback) {
        dexi_thread_set_signal_callback(thread, nullptr, nullptr);
    }

    // Queued timer requests are applied first, so a timer whose release is still waiting in the
    // queue does not fail the checks below.
    dexi_event_loop_process_timer_requests(loop);
    dexi_check(loop->timer_list.empty());
    dexi_check(loop->timer_count == 0);
    {
        DexiCriticalSection critical;
        dexi_check(loop->waiting_list.empty());
    }
    dexi_event_loop_discard_items(loop);
    discard_pending_callbacks(loop);

    const uint32_t flags =
        kernel_notify_clear_bits(loop->thread_id, kDexiEventLoopNotifyIndex, kDexiEventLoopFlagAll);
    if(flags) {
        DEXI_LOG_D(TAG, "Some events were not processed: 0x%lx", static_cast<unsigned long>(flags));
    }
    free(loop);
}

void dexi_event_loop_run(DexiEventLoop* loop) {
    dexi_check(loop);
    dexi_event_loop_check_owner(loop);

    if(loop->tick.callback) {
        // Time spent before this run, or between two runs, does not count as missed ticks.
        loop->tick.prev_time = dexi_get_tick();
    }
    loop->state = DexiEventLoopStateRunning;
    {
        // Items left waiting by an earlier stop are served on this run.
        DexiCriticalSection critical;
        if(!loop->waiting_list.empty()) {
            dexi_event_loop_raise(loop, DexiEventLoopFlagEvent);
        }
    }

    while(true) {
        const uint32_t timer_wait = dexi_event_loop_get_timer_wait_time(loop);
        const uint32_t tick_wait = tick_wait_time(loop);
        // "Never" is the largest value, so the minimum needs no special case: timer 40 and tick 70
        // wait 40, and without a timer the wait is 70.
        const uint32_t wait = timer_wait < tick_wait ? timer_wait : tick_wait;

        uint32_t flags = 0;
        if(kernel_notify_wait(kDexiEventLoopNotifyIndex, 0, kDexiEventLoopFlagAll, &flags, wait)) {
            // Stop wins over other flags taken in the same wake; waiting items stay in their list.
            if(flags & DexiEventLoopFlagStop) {
                loop->state = DexiEventLoopStateStopped;
                return;
            }
            process_flags(loop, flags);
        }

        // Reached after a timeout as well as after a wake. An expired timer goes first, and an
        // overdue tick makes the next wait 0, so it is only postponed.
        if(!dexi_event_loop_process_expired_timer(loop)) {
            process_tick(loop);
        }
    }
}

void dexi_event_loop_stop(DexiEventLoop* loop) {
    dexi_check(loop);
    // The current callback finishes first. A stop raised before the run starts stays set and ends
    // that run at its first wait.
    dexi_event_loop_raise(loop, DexiEventLoopFlagStop);
}

void dexi_event_loop_pend_callback(DexiEventLoop* loop, DexiEventLoopPendingCallback callback,
                                   void* context) {
    dexi_check(loop);
    dexi_event_loop_check_owner(loop);
    dexi_check(callback);
    auto* item =
        static_cast<DexiEventLoopPendingQueueItem*>(malloc(sizeof(DexiEventLoopPendingQueueItem)));
    item->callback = callback;
    item->context = context;
    // The queue needs no critical section because only the owner thread touches it.
    loop->pending_queue.push_back(item);
    dexi_event_loop_raise(loop, DexiEventLoopFlagPending);
}

void dexi_event_loop_set_custom_event_callback(DexiEventLoop* loop,
                                               DexiEventLoopCustomCallback callback,
                                               void* context) {
    dexi_check(loop);
    dexi_event_loop_check_owner(loop);
    dexi_check(callback);
    DexiCriticalSection critical;
    loop->custom.callback = callback;
    loop->custom.context = context;
    // Events that arrived before there was a callback have had their wake already, so they need a
    // new one.
    if(loop->custom.events) {
        dexi_event_loop_raise(loop, DexiEventLoopFlagCustom);
    }
}

void dexi_event_loop_set_custom_event(DexiEventLoop* loop, uint32_t events) {
    dexi_check(loop);
    {
        DexiCriticalSection critical;
        // Bits merge until the loop takes them: 0x1 followed by 0x4 can arrive as a single call
        // with 0x5.
        loop->custom.events |= events;
    }
    dexi_event_loop_raise(loop, DexiEventLoopFlagCustom);
}

void dexi_event_loop_tick_set(DexiEventLoop* loop, uint32_t interval,
                              DexiEventLoopTickCallback callback, void* context) {
    dexi_check(loop);
    dexi_event_loop_check_owner(loop);
    // A zero interval would be due on every pass, and the loop would never sleep.
    dexi_check(callback == nullptr || interval > 0);
    loop->tick.interval = interval;
    loop->tick.callback = callback;
    loop->tick.callback_context = context;
    loop->tick.prev_time = dexi_get_tick();
}
