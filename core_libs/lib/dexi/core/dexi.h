// Bring-up of the core runtime: what the reset entry calls before and to start the scheduler.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Brings up the core runtime (heap, reaper queue, log, record registry) before the scheduler.
void dexi_init(void);
// Starts the scheduler; returns only if the kernel dies.
void dexi_run(void);
// The thread reaper, run for ever by the Init thread.
[[noreturn]] void dexi_background(void);

#ifdef __cplusplus
}
#endif
