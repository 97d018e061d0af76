// The timer application "Kuvo" (record "kuvo_app"): starts runs from the two profile slots, sets
// the slots up, and shows a run on both displays. Its API for other threads (kuvo_set_config,
// kuvo_show_timer, kuvo_request_exit) is declared with the timer service in kuvo_timer_app.h.
#pragma once

#include <cstdint>

#include "kuvo_timer/kuvo_timer_app.h"

#ifdef __cplusplus
extern "C" {
#endif

// The application's thread. The argument text may hold the words "timer" (wait for the timer
// service to show a run) and "custom" (the second profile slot).
int32_t kuvo_app(void* arg);

#ifdef __cplusplus
}
#endif
