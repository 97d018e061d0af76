// The front panel of the simulated board: an RGB LED matrix of 72 x 16 behind a chain of nine
// 16-output constant-current LED drivers with frame memory for 24 scan lines, a column scan, and
// a power-enable line.
//
// The model decodes the chain's serial stream (data on one line, latch enable on the other; a
// command is the number of clocks latch enable stays high) a word at a time while latch enable is
// steady and clock run by clock run otherwise, keeps each chip's shift register, configuration
// registers and frame memory, and lights the columns that the scan selects. Once the scan runs, a
// transfer must start at the scan timer's compare of a scan's first line (the synchronisation).
// It raises the transfer-complete, scan-complete and scan-compare interrupts at the chain's and
// the scan's real timing in device time, and edges of the power line. Streams that break the
// chips' protocol are refused and reported on the log port.
//
// Wiring (the board's): chip k of a three-chip group receives channel k mod 3 of pixel k / 3;
// channel 0 drives the blue LEDs, 1 green, 2 red. Scan line L lights the columns of each 24-column
// block that the scan order byte sent during line L - 1 selects: bits 0, 1 and 6 enable the 1-of-8
// decoders of columns 0-7, 8-15 and 16-23, bits 2, 3, 4 address the column in them (bit 2 the
// highest), and bit 5 disables them all (the line stays dark).
//
// Every call is safe from any host thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kernel/machine.h"

constexpr int kLedMatrixWidth = 72;
constexpr int kLedMatrixHeight = 16;
constexpr int kLedMatrixChips = 9;
constexpr int kLedMatrixScanLines = 24;

// What the LEDs emit: the PWM level of each colour (0 dark, 65535 full on), before the chips'
// current gain. A pixel is {blue, green, red} as the chips are wired.
struct LedMatrixImage {
    std::array<std::array<uint16_t, 3>, kLedMatrixWidth * kLedMatrixHeight> pwm{};
    // Current gain of each channel's chips (cfg 2 igain, 0..255); all 0 while unconfigured.
    std::array<uint8_t, 3> gain{};
    const std::array<uint16_t, 3>& at(int x, int y) const { return pwm[y * kLedMatrixWidth + x]; }
};

// Interrupt numbers the board gives the panel's peripherals.
constexpr int kLedMatrixIrqChainDma = 20;   // highest priority of the board's
constexpr int kLedMatrixIrqScanDma = 40;
constexpr int kLedMatrixIrqScanTimer = 41;
constexpr int kLedMatrixIrqPowerLine = 42;

// ---- The board's side (called by the HAL) ----
void led_matrix_chain_power(bool on);  // the chain's port is configured or reset
void led_matrix_chain_write_byte(uint8_t byte);
// Starts a DMA transfer of `size` bytes; completes after size x 4 clocks at 20 MHz.
void led_matrix_chain_dma_start(const uint8_t* data, size_t size);
bool led_matrix_chain_dma_complete_flag();
void led_matrix_chain_dma_clear_complete_flag();
void led_matrix_chain_dma_interrupt_enable(bool enable);
bool led_matrix_chain_dma_interrupt_enabled();

void led_matrix_scan_timer_configure(bool configured);
void led_matrix_scan_timer_start();
void led_matrix_scan_compare_interrupt_enable(bool enable);
void led_matrix_grayscale_clock_configure(bool configured);
void led_matrix_scan_spi_configure(bool configured);
// The circular DMA list over the scan order table (firmware memory, read at every scan).
void led_matrix_scan_dma_configure(const uint8_t* table, size_t size);
void led_matrix_scan_complete_interrupt_enable(bool enable);

// The power-enable line as the microcontroller drives it: pulled low, or released.
void led_matrix_power_line_drive_low(bool low);
bool led_matrix_power_line_level();
void led_matrix_power_line_interrupt_enable(bool enable);

// ---- The simulator's and tests' side ----
// Prepares a fresh panel (powered line released, chips unpowered). Call after machine_init.
void led_matrix_reset();
// Other hardware (the power service's supply) holds the line low, or lets it go.
void led_matrix_power_line_hold_low(bool hold);
// Fault: the chain's DMA transfers start but never complete (a broken chain or port).
void led_matrix_set_chain_stalled(bool stalled);
// The image the panel shows now, and a count that changes whenever it changes.
LedMatrixImage led_matrix_image();
uint64_t led_matrix_image_version();
// What the panel shows as 8-bit sRGB {r, g, b} per pixel, row by row (the light as a camera sees it).
std::vector<uint8_t> led_matrix_image_rgb();
// The same for an image taken earlier (any thread).
std::vector<uint8_t> led_matrix_rgb_of(const LedMatrixImage& image);
// Called (on a model thread, without the model's lock) after every change of the image.
void led_matrix_set_change_listener(std::function<void()> listener);

// Counters of what the chain received since the last reset.
struct LedMatrixCounters {
    uint64_t transfers = 0;      // completed DMA transfers
    uint64_t data_latches = 0;
    uint64_t vsyncs = 0;
    uint64_t refused = 0;        // commands refused as malformed
    bool operating = false;      // the chips were enabled (EnOp) and are powered
    bool scan_output_on = false; // at least one scan line selects a column
};
LedMatrixCounters led_matrix_counters();
// Each chip's configuration registers 1..4, as written.
std::array<std::array<uint16_t, 4>, kLedMatrixChips> led_matrix_chip_registers();

// Decodes one stream into a fresh chain (no timing, no interrupts): the benchmark's and tests'
// handle on the decoder alone.
struct LedMatrixDecodeResult {
    uint64_t data_latches = 0;
    uint64_t refused = 0;
};
LedMatrixDecodeResult led_matrix_decode_standalone(const uint8_t* data, size_t size);
