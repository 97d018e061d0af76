// Processor core operations of the board: reset, halt, cycle-counted delays.
#pragma once

#include <cstddef>
#include <cstdint>

// Resets the microcontroller (the simulated board ends the process with the reset status and the
// launcher starts the image again with the same data).
[[noreturn]] void dexi_hal_cortex_system_reset();
// Where dexi_hal_cortex_jump leaves the image for.
enum DexiHalCortexJump : uint8_t {
    DexiHalCortexJumpDFU = 0,  // the microcontroller's built-in boot loader (USB firmware download)
    DexiHalCortexJumpSRAM = 1,  // the program whose vector table starts SRAM (an update's stage)
};
// The start of SRAM, where the boot path copies an update's stage before it jumps there, and its
// size. The simulated board starts the stage, a program of its own, in place of the firmware.
uint8_t* dexi_hal_cortex_sram_area(size_t* size);
// Stops the board's interrupts, DMA and clocks that the image started, before it leaves the image.
void dexi_hal_deinit_early();
// Leaves the image for good. The simulated board has no firmware-download host on its USB port:
// its built-in boot loader ends with a reset, after which the launcher starts the image again.
[[noreturn]] void dexi_hal_cortex_jump(DexiHalCortexJump target);
// Halts the processor for ever with interrupts disabled, waiting for a debugger. Used by the
// crash path only.
[[noreturn]] void dexi_hal_cortex_halt();
// Enables the debug interface (a no-op on the simulated board).
void dexi_hal_cortex_debug_enable(bool enable);
// Spins for `us` microseconds on the processor's cycle counter.
void dexi_hal_cortex_delay_us(uint32_t us);
