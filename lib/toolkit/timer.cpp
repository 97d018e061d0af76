// The timer list: one list in creation order, run by tk_timer_handler. Deleting during the run
// only marks the timer; it is freed once the run is over.
#include "toolkit/timer.h"

#include <cstdlib>

#include "dexi/core/check.h"
#include "toolkit/toolkit.h"
#include "toolkit/toolkit_i.h"

// Keeps timers in a linked list and calls those whose period has elapsed each time
// tk_timer_handler runs. Callbacks may create, change or delete timers, their own included,
// because a delete during the walk only sets a flag and the memory is freed afterwards.
struct TkTimer {
    TkTimer* next;
    TkTimerCallback callback;
    void* user_data;
    uint32_t period;
    uint32_t last_run;
    int32_t repeat_count;
    bool paused;
    bool deleted;
};

namespace {

bool handler_running;

// Frees memory, so it must not run while the handler walks the list.
void free_deleted(void) {
    TkTimer** link = &tk_runtime()->timers;
    while(*link) {
        TkTimer* timer = *link;
        if(timer->deleted) {
            *link = timer->next;
            free(timer);
        } else {
            link = &timer->next;
        }
    }
}

}  // namespace

TkTimer* tk_timer_create(TkTimerCallback callback, uint32_t period_ms, void* user_data) {
    dexi_check(callback);
    auto* timer = static_cast<TkTimer*>(calloc(1, sizeof(TkTimer)));
    timer->callback = callback;
    timer->user_data = user_data;
    timer->period = period_ms;
    // The first run comes a full period after creation.
    timer->last_run = tk_tick_get();
    timer->repeat_count = kTkRepeatForever;
    TkTimer** link = &tk_runtime()->timers;
    while(*link) link = &(*link)->next;
    *link = timer;
    return timer;
}

void tk_timer_delete(TkTimer* timer) {
    dexi_check(timer && !timer->deleted);
    timer->deleted = true;
    if(!handler_running) free_deleted();
}

void tk_timer_pause(TkTimer* timer) {
    dexi_check(timer);
    timer->paused = true;
}

// Time spent paused still counts, so an overdue timer runs at the next handler call.
void tk_timer_resume(TkTimer* timer) {
    dexi_check(timer);
    timer->paused = false;
}

bool tk_timer_is_paused(const TkTimer* timer) {
    return timer->paused;
}

void tk_timer_ready(TkTimer* timer) {
    dexi_check(timer);
    timer->last_run = tk_tick_get() - timer->period;
}

void tk_timer_reset(TkTimer* timer) {
    dexi_check(timer);
    timer->last_run = tk_tick_get();
}

void tk_timer_set_period(TkTimer* timer, uint32_t period_ms) {
    dexi_check(timer);
    timer->period = period_ms;
}

void tk_timer_set_repeat_count(TkTimer* timer, int32_t count) {
    dexi_check(timer);
    timer->repeat_count = count;
}

void* tk_timer_get_user_data(const TkTimer* timer) {
    return timer->user_data;
}

void tk_timer_handler(void) {
    dexi_check(!handler_running);
    handler_running = true;
    uint32_t now = tk_tick_get();
    // Timers created by callbacks join the list's end and wait for the next call.
    TkTimer* last = tk_runtime()->timers;
    while(last && last->next) last = last->next;
    for(TkTimer* timer = tk_runtime()->timers; timer; timer = timer->next) {
        bool due = !timer->paused && !timer->deleted && now - timer->last_run >= timer->period;
        if(due) {
            // The next run is due a period after this one was, not after the tick that ran it:
            // the GUI tick's lateness would otherwise add up frame after frame. A timer more than
            // a period behind (paused, or a stalled tick) skips the runs it missed.
            timer->last_run += timer->period;
            if(now - timer->last_run >= timer->period) timer->last_run = now;
            if(timer->repeat_count > 0) timer->repeat_count--;
            timer->callback(timer);
            if(timer->repeat_count == 0 && !timer->deleted) timer->deleted = true;
        }
        if(timer == last) break;
    }
    handler_running = false;
    free_deleted();
}
