// Loop timers. Every operation only records a request on the timer and queues it; the loop applies
// the requests of a pass together, so only the last request made before the loop runs counts.
// Armed timers sit in the loop's timer list, earliest expiry first; equal expiries keep their
// start order. All of it belongs to the owner thread: no critical sections are needed.
#include "dexi/core/event_loop_timer.h"

#include <cstdlib>

#include "dexi/core/check.h"
#include "dexi/core/event_loop_i.h"
#include "dexi/core/kernel.h"

namespace {

uint32_t remaining_time(const DexiEventLoopTimer* timer, uint32_t now) {
    const uint32_t elapsed = now - timer->start_time;
    return elapsed < timer->interval ? timer->interval - elapsed : 0;
}

void check_timer_owner(const DexiEventLoopTimer* timer) {
    dexi_check(timer);
    dexi_event_loop_check_owner(timer->owner);
}

// Walks from the latest timer backwards, so a timer goes behind every timer due no later.
void insert_by_remaining_time(DexiEventLoop* loop, DexiEventLoopTimer* timer) {
    const uint32_t now = dexi_get_tick();
    const uint32_t remaining = remaining_time(timer, now);
    DexiEventLoopTimer* position = loop->timer_list.back();
    while(position && remaining_time(position, now) > remaining) {
        position = DexiEventLoopTimerList::prev(position);
    }
    loop->timer_list.insert_after(position, timer);
}

void enqueue_request(DexiEventLoopTimer* timer, DexiEventLoopTimerRequest request) {
    DexiEventLoop* loop = timer->owner;
    if(timer->request != DexiEventLoopTimerRequestNone) {
        dexi_check(timer->request != DexiEventLoopTimerRequestFree);
        loop->timer_queue.remove(timer);
    }
    timer->request = request;
    loop->timer_queue.push_back(timer);
    dexi_event_loop_raise(loop, DexiEventLoopFlagTimer);
}

void apply_request(DexiEventLoop* loop, DexiEventLoopTimer* timer) {
    if(timer->active) {
        loop->timer_list.remove(timer);
    }
    switch(timer->request) {
    case DexiEventLoopTimerRequestStart:
        timer->active = true;
        timer->interval = timer->next_interval;
        timer->start_time = dexi_get_tick();
        timer->request = DexiEventLoopTimerRequestNone;
        insert_by_remaining_time(loop, timer);
        break;
    case DexiEventLoopTimerRequestStop:
        timer->active = false;
        timer->request = DexiEventLoopTimerRequestNone;
        break;
    case DexiEventLoopTimerRequestFree:
        loop->timer_count--;
        free(timer);
        break;
    default:
        dexi_crash(nullptr);
    }
}

}  // namespace

DexiEventLoopTimer* dexi_event_loop_timer_alloc(DexiEventLoop* loop,
                                                DexiEventLoopTimerCallback callback,
                                                DexiEventLoopTimerType type, void* context) {
    dexi_check(loop);
    dexi_event_loop_check_owner(loop);
    dexi_check(callback);
    dexi_check(type == DexiEventLoopTimerTypeOnce || type == DexiEventLoopTimerTypePeriodic);
    auto* timer = static_cast<DexiEventLoopTimer*>(malloc(sizeof(DexiEventLoopTimer)));
    timer->owner = loop;
    timer->callback = callback;
    timer->context = context;
    timer->periodic = type == DexiEventLoopTimerTypePeriodic;
    loop->timer_count++;
    return timer;
}

void dexi_event_loop_timer_free(DexiEventLoopTimer* timer) {
    check_timer_owner(timer);
    enqueue_request(timer, DexiEventLoopTimerRequestFree);
}

void dexi_event_loop_timer_start(DexiEventLoopTimer* timer, uint32_t interval) {
    check_timer_owner(timer);
    // A periodic timer of no length would expire on every pass for ever.
    dexi_check(!timer->periodic || interval > 0);
    timer->next_interval = interval;
    enqueue_request(timer, DexiEventLoopTimerRequestStart);
}

void dexi_event_loop_timer_restart(DexiEventLoopTimer* timer) {
    dexi_event_loop_timer_start(timer, timer ? timer->interval : 0);
}

void dexi_event_loop_timer_stop(DexiEventLoopTimer* timer) {
    check_timer_owner(timer);
    enqueue_request(timer, DexiEventLoopTimerRequestStop);
}

uint32_t dexi_event_loop_timer_get_remaining_time(const DexiEventLoopTimer* timer) {
    check_timer_owner(timer);
    return remaining_time(timer, dexi_get_tick());
}

uint32_t dexi_event_loop_timer_get_interval(const DexiEventLoopTimer* timer) {
    check_timer_owner(timer);
    return timer->interval;
}

bool dexi_event_loop_timer_is_running(const DexiEventLoopTimer* timer) {
    check_timer_owner(timer);
    return timer->active;
}

void dexi_event_loop_process_timer_requests(DexiEventLoop* loop) {
    while(DexiEventLoopTimer* timer = loop->timer_queue.pop_front()) {
        apply_request(loop, timer);
    }
}

bool dexi_event_loop_process_expired_timer(DexiEventLoop* loop) {
    DexiEventLoopTimer* timer = loop->timer_list.front();
    if(timer == nullptr) {
        return false;
    }
    const uint32_t now = dexi_get_tick();
    const uint32_t elapsed = now - timer->start_time;
    if(elapsed < timer->interval) {
        return false;
    }
    // A stop or free made since the last pass wins over the expiry.
    if(timer->request == DexiEventLoopTimerRequestStop ||
       timer->request == DexiEventLoopTimerRequestFree) {
        return false;
    }
    loop->timer_list.remove(timer);
    if(timer->periodic) {
        // Skip to the last period boundary not after now: missed periods run once, not in a burst.
        timer->start_time += timer->interval * (elapsed / timer->interval);
        insert_by_remaining_time(loop, timer);
    } else {
        timer->active = false;
    }
    timer->callback(timer->context);
    return true;
}

uint32_t dexi_event_loop_get_timer_wait_time(const DexiEventLoop* loop) {
    const DexiEventLoopTimer* timer = loop->timer_list.front();
    return timer ? remaining_time(timer, dexi_get_tick()) : kDexiEventLoopWaitNever;
}
