// The front LED matrix's board side.
//
// - The LED driver chain's serial port: the OCTOSPI in two-line mode (line 0 serial data, line 1
//   latch enable, the OCTOSPI clock as data clock, prescaler 8 from 160 MHz: 20 MHz), fed by one
//   DMA channel. Each byte carries four data-clock cycles.
// - The column scan: the scan timer (10 MHz, 180 ticks per line, compare 1 at tick 170, latch pulse
//   at ticks 176..179, trigger output), the grayscale clock burst it triggers, and the SPI port that
//   shifts one byte of the scan order table per line into the column shift register through a
//   circular DMA list.
// - The panel's power-enable line: open drain with pull-up, shared with other hardware; read back,
//   both edges interrupt.
//
// Callbacks run in interrupt context. The transfer-complete interrupt of the chain's DMA has the
// highest priority of the board's interrupts.
#pragma once

#include <cstddef>
#include <cstdint>

typedef void (*DexiHalFrontInterruptCallback)(void* context);

// ---- LED driver chain port ----
void dexi_hal_front_chain_init(DexiHalFrontInterruptCallback dma_complete, void* context);
// Resets the port and its DMA channel and returns the pins to inputs.
void dexi_hal_front_chain_deinit(void);
// Writes one byte straight into the port's data register (four clocks on the chain).
void dexi_hal_front_chain_write_byte(uint8_t byte);
// Loads the DMA channel (source, length in bytes) without starting it. The memory must stay
// unchanged until the transfer has completed.
void dexi_hal_front_chain_dma_load(const uint8_t* source, size_t size);
// Starts the loaded transfer.
void dexi_hal_front_chain_dma_enable(void);
bool dexi_hal_front_chain_dma_complete_flag(void);
void dexi_hal_front_chain_dma_clear_complete_flag(void);
void dexi_hal_front_chain_dma_complete_interrupt_enable(bool enable);
bool dexi_hal_front_chain_dma_complete_interrupt_enabled(void);

// ---- Column scan ----
void dexi_hal_front_scan_timer_init(DexiHalFrontInterruptCallback compare, void* context);
void dexi_hal_front_scan_timer_deinit(void);
// Enables the scan timer's counter: lines run from here on.
void dexi_hal_front_scan_timer_start(void);
void dexi_hal_front_scan_timer_compare_interrupt_enable(bool enable);
void dexi_hal_front_scan_timer_clear_compare_flag(void);
void dexi_hal_front_grayscale_timer_init(void);
void dexi_hal_front_grayscale_timer_deinit(void);
// The shift register's SPI port, its data register primed with `prime`.
void dexi_hal_front_scan_spi_init(uint8_t prime);
void dexi_hal_front_scan_spi_deinit(void);
// The circular DMA list that moves `table` (one byte per scan line) to the SPI port. The table is
// read again on every scan, so changes to it take effect at the next scan.
void dexi_hal_front_scan_dma_init(const uint8_t* table, size_t size, DexiHalFrontInterruptCallback scan_complete,
                                  void* context);
void dexi_hal_front_scan_dma_deinit(void);
// The interrupt at the end of every full scan of the table.
void dexi_hal_front_scan_dma_complete_interrupt_enable(bool enable);

// ---- Panel power-enable line ----
typedef void (*DexiHalDisplayPowerPinCallback)(void* context);
// Open drain with pull-up, both edges armed (interrupt still disabled), released.
void dexi_hal_display_power_pin_init(void);
// The line's level (true: high, the panel is powered).
bool dexi_hal_display_power_pin_read(void);
void dexi_hal_display_power_pin_attach_callback(DexiHalDisplayPowerPinCallback callback, void* context);
void dexi_hal_display_power_pin_interrupt_enable(void);
void dexi_hal_display_power_pin_interrupt_disable(void);
// Releases the line (the pull-up powers the panel unless other hardware holds it low).
void dexi_hal_display_power_enable(void);
// Pulls the line low.
void dexi_hal_display_power_disable(void);
