// Small helpers over the kernel: context queries, ticks, delays and the critical section that
// every object of the core runtime uses to guard state shared with interrupt handlers.
// One tick is one millisecond.
#pragma once

#include <cstdint>

#ifdef __cplusplus
extern "C" {
#endif

// True inside an interrupt handler, or when interrupts are masked while the scheduler runs.
bool dexi_kernel_is_irq_or_masked(void);
bool dexi_kernel_is_running(void);
uint32_t dexi_kernel_get_tick_frequency(void);

uint32_t dexi_get_tick(void);
uint32_t dexi_ms_to_ticks(uint32_t milliseconds);

// Blocks for `ticks` (0 yields). Not from an interrupt, with interrupts masked or from the idle
// thread.
void dexi_delay_tick(uint32_t ticks);
// Blocks so that at least `milliseconds` full milliseconds pass (one tick more than asked, since
// the current tick has already begun). Spins instead where blocking is impossible.
void dexi_delay_ms(uint32_t milliseconds);
// Spins on the processor's cycle counter.
void dexi_delay_us(uint32_t microseconds);

// Nestable critical section: no interrupt handler and no other thread runs until the outermost
// exit. Usable from threads, interrupt handlers and before the scheduler starts.
void __dexi_critical_enter(void);
void __dexi_critical_exit(void);

#ifdef __cplusplus
}

// Scope guard over __dexi_critical_enter/__dexi_critical_exit.
class DexiCriticalSection {
public:
    DexiCriticalSection() { __dexi_critical_enter(); }
    ~DexiCriticalSection() { __dexi_critical_exit(); }
    DexiCriticalSection(const DexiCriticalSection&) = delete;
    DexiCriticalSection& operator=(const DexiCriticalSection&) = delete;
};
#endif
