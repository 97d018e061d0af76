// Processor core operations of the board: reset, halt, cycle-counted delays.
#pragma once

#include <cstdint>

// Resets the microcontroller (the simulated board ends the process with the reset status and the
// launcher starts the image again with the same data).
[[noreturn]] void dexi_hal_cortex_system_reset();
// Halts the processor for ever with interrupts disabled, waiting for a debugger. Used by the
// crash path only.
[[noreturn]] void dexi_hal_cortex_halt();
// Enables the debug interface (a no-op on the simulated board).
void dexi_hal_cortex_debug_enable(bool enable);
// Spins for `us` microseconds on the processor's cycle counter.
void dexi_hal_cortex_delay_us(uint32_t us);
