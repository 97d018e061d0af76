// The toolkit's single state, its start and end, device time and the periodic handler.
#include "toolkit/toolkit.h"

#include <cstdlib>
#include <cstring>

#include "dexi/core/check.h"
#include "toolkit/toolkit_i.h"

namespace {

TkRuntime runtime;
bool initialized;
uint32_t animation_last_run;

// Hands the animations the time since their previous run. The unsigned difference stays right when
// the tick counter wraps.
void animation_timer(TkTimer* timer) {
    (void)timer;
    uint32_t now = tk_tick_get();
    tk_animation_handler(now - animation_last_run);
    animation_last_run = now;
}

}  // namespace

TkRuntime* tk_runtime(void) {
    return &runtime;
}

// The state is cleared before the timer is created, because tk_timer_create links the timer into
// `runtime` and reads its tick.
void tk_init(void) {
    // A new start forgets what a previous run left (its memory belonged to that run).
    memset(&runtime, 0, sizeof(runtime));
    tk_image_cache_forget();
    tk_log_set_handler(nullptr);
    initialized = true;
    // Matches the tick count just cleared to 0, so the first step does not count from an earlier
    // run.
    animation_last_run = 0;
    // A period of 0 makes the timer due at every tk_timer_handler call.
    runtime.animation_timer = tk_timer_create(animation_timer, 0, nullptr);
}

// Must not be called from a timer callback: there tk_timer_delete only marks the timer, and the
// loop below would meet the same one again.
void tk_deinit(void) {
    dexi_check(initialized);
    while(runtime.display_count) tk_display_delete(runtime.displays[runtime.display_count - 1]);
    tk_animation_stop_all();
    while(runtime.timers) tk_timer_delete(runtime.timers);
    free(runtime.garbage);
    memset(&runtime, 0, sizeof(runtime));
    initialized = false;
}

bool tk_is_initialized(void) {
    return initialized;
}

void tk_tick_increase(uint32_t elapsed_ms) {
    runtime.tick_ms += elapsed_ms;
}

uint32_t tk_tick_get(void) {
    return runtime.tick_ms;
}

// Holds across the wrap of the counter: from 0xFFFFFFF0 to 0x10 is 32 ms.
uint32_t tk_tick_elapsed(uint32_t since) {
    return runtime.tick_ms - since;
}

// Timers come first and the refresh last, so what callbacks change is drawn in the same call.
void tk_handler(void) {
    dexi_check(initialized);
    tk_timer_handler();
    tk_object_collect_garbage();
    for(uint32_t i = 0; i < runtime.display_count; i++) tk_display_refresh(runtime.displays[i]);
}

void tk_garbage_add(TkObject* object) {
    if(runtime.garbage_count == runtime.garbage_capacity) {
        // Capacity goes 8, 16, 32 and so on, and is kept when the list empties.
        uint32_t capacity = runtime.garbage_capacity ? runtime.garbage_capacity * 2 : 8;
        auto** garbage = static_cast<TkObject**>(calloc(capacity, sizeof(TkObject*)));
        if(runtime.garbage_count) memcpy(garbage, runtime.garbage, runtime.garbage_count * sizeof(TkObject*));
        free(runtime.garbage);
        runtime.garbage = garbage;
        runtime.garbage_capacity = capacity;
    }
    runtime.garbage[runtime.garbage_count++] = object;
}

// Fills the gap with the last entry, so the order of the list is not kept. An object that is not
// listed changes nothing.
void tk_garbage_remove(TkObject* object) {
    for(uint32_t i = 0; i < runtime.garbage_count; i++) {
        if(runtime.garbage[i] != object) continue;
        runtime.garbage[i] = runtime.garbage[--runtime.garbage_count];
        return;
    }
}

// Takes the newest entry, or null once the list is empty, so a caller can drain it while further
// objects are added.
TkObject* tk_garbage_take(void) {
    if(runtime.garbage_count == 0) return nullptr;
    return runtime.garbage[--runtime.garbage_count];
}
