// Timers run by the GUI tick in device time: a period, a repeat count (-1 for ever), pause,
// resume and run-now. Callbacks run in the GUI thread; a timer may delete itself from its callback.
#pragma once

#include <cstdint>

struct TkTimer;
typedef void (*TkTimerCallback)(TkTimer* timer);

constexpr int32_t kTkRepeatForever = -1;

TkTimer* tk_timer_create(TkTimerCallback callback, uint32_t period_ms, void* user_data);
void tk_timer_delete(TkTimer* timer);
void tk_timer_pause(TkTimer* timer);
void tk_timer_resume(TkTimer* timer);
bool tk_timer_is_paused(const TkTimer* timer);
// Runs the timer at the next handler call, whatever is left of its period.
void tk_timer_ready(TkTimer* timer);
// Starts the period again from now.
void tk_timer_reset(TkTimer* timer);
void tk_timer_set_period(TkTimer* timer, uint32_t period_ms);
// After that many runs the timer deletes itself.
void tk_timer_set_repeat_count(TkTimer* timer, int32_t count);
void* tk_timer_get_user_data(const TkTimer* timer);

// Runs every due timer once (the GUI tick calls it).
void tk_timer_handler(void);
