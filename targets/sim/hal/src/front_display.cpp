// The front LED matrix's peripherals over the panel model: the chain's OCTOSPI and DMA channel,
// the scan timers, the shift register's SPI and DMA list, and the power-enable line.
#include "dexi_hal/front_display.h"

#include "dexi/core/check.h"
#include "kernel/machine.h"
#include "models/led_matrix/led_matrix.h"

namespace {

// What one interrupt calls, with the argument to pass. An empty hook means the interrupt is
// ignored.
struct InterruptHook {
    DexiHalFrontInterruptCallback callback = nullptr;
    void* context = nullptr;
};

// These live for the whole program because machine_irq_register is given their addresses, not
// their contents.
InterruptHook chain_dma_hook;
InterruptHook scan_compare_hook;
InterruptHook scan_dma_hook;
DexiHalDisplayPowerPinCallback power_pin_callback = nullptr;
void* power_pin_context = nullptr;

// One handler serves three interrupts: its context is the hook, and the caller's own context is
// inside that. The null check matters after a deinit, which empties the hook but leaves the
// handler registered.
void run_hook(void* context) {
    const auto* hook = static_cast<const InterruptHook*>(context);
    if (hook->callback != nullptr) hook->callback(hook->context);
}

void power_pin_interrupt(void*) {
    if (power_pin_callback != nullptr) power_pin_callback(power_pin_context);
}

}  // namespace

// ---- Chain port ----

void dexi_hal_front_chain_init(DexiHalFrontInterruptCallback dma_complete, void* context) {
    // Filled before the interrupt is registered and the chain powered, so the first interrupt
    // already finds its callback.
    chain_dma_hook = {dma_complete, context};
    machine_irq_register(kLedMatrixIrqChainDma, "GPDMA1_CH4", run_hook, &chain_dma_hook);
    led_matrix_chain_power(true);
}

void dexi_hal_front_chain_deinit(void) {
    // Power goes off before the hook is emptied; an interrupt that still arrives afterwards finds
    // a null callback and does nothing.
    led_matrix_chain_power(false);
    chain_dma_hook = {};
}

void dexi_hal_front_chain_write_byte(uint8_t byte) { led_matrix_chain_write_byte(byte); }

namespace {
// Loading only records the transfer; enabling starts it. Just the pointer is kept, so the source
// must still be valid when the transfer is enabled. Nothing clears the pair, so enabling again
// without a new load starts the same source and size once more.
const uint8_t* loaded_source = nullptr;
size_t loaded_size = 0;
}  // namespace

void dexi_hal_front_chain_dma_load(const uint8_t* source, size_t size) {
    dexi_check(source != nullptr && size > 0);
    loaded_source = source;
    loaded_size = size;
}

void dexi_hal_front_chain_dma_enable(void) {
    // Fails when no transfer has ever been loaded, since there would be no source to start from.
    dexi_check(loaded_source != nullptr);
    led_matrix_chain_dma_start(loaded_source, loaded_size);
}

bool dexi_hal_front_chain_dma_complete_flag(void) { return led_matrix_chain_dma_complete_flag(); }

void dexi_hal_front_chain_dma_clear_complete_flag(void) { led_matrix_chain_dma_clear_complete_flag(); }

void dexi_hal_front_chain_dma_complete_interrupt_enable(bool enable) {
    led_matrix_chain_dma_interrupt_enable(enable);
}

bool dexi_hal_front_chain_dma_complete_interrupt_enabled(void) { return led_matrix_chain_dma_interrupt_enabled(); }

// ---- Column scan ----

void dexi_hal_front_scan_timer_init(DexiHalFrontInterruptCallback compare, void* context) {
    // The same order as for the chain: hook, registration, then the timer's configuration, so a
    // compare interrupt cannot precede its callback.
    scan_compare_hook = {compare, context};
    machine_irq_register(kLedMatrixIrqScanTimer, "TIM2", run_hook, &scan_compare_hook);
    led_matrix_scan_timer_configure(true);
}

void dexi_hal_front_scan_timer_deinit(void) {
    led_matrix_scan_timer_configure(false);
    scan_compare_hook = {};
}

void dexi_hal_front_scan_timer_start(void) { led_matrix_scan_timer_start(); }

void dexi_hal_front_scan_timer_compare_interrupt_enable(bool enable) {
    led_matrix_scan_compare_interrupt_enable(enable);
}

// The compare flag only matters for an interrupt pending from an earlier line; the model raises
// the interrupt at the next compare event after it is enabled, which is what clearing achieves.
void dexi_hal_front_scan_timer_clear_compare_flag(void) {}

void dexi_hal_front_grayscale_timer_init(void) { led_matrix_grayscale_clock_configure(true); }

void dexi_hal_front_grayscale_timer_deinit(void) { led_matrix_grayscale_clock_configure(false); }

// The argument is ignored here: the model's port is only switched between configured and not
// configured.
void dexi_hal_front_scan_spi_init(uint8_t) { led_matrix_scan_spi_configure(true); }

void dexi_hal_front_scan_spi_deinit(void) { led_matrix_scan_spi_configure(false); }

void dexi_hal_front_scan_dma_init(const uint8_t* table, size_t size, DexiHalFrontInterruptCallback scan_complete,
                                  void* context) {
    // An empty table is refused because a null table of size 0 is what
    // dexi_hal_front_scan_dma_deinit passes to take the list away.
    dexi_check(table != nullptr && size > 0);
    scan_dma_hook = {scan_complete, context};
    machine_irq_register(kLedMatrixIrqScanDma, "GPDMA1_CH5", run_hook, &scan_dma_hook);
    led_matrix_scan_dma_configure(table, size);
}

void dexi_hal_front_scan_dma_deinit(void) {
    // Takes the table from the model before the hook is emptied; after this the caller's table is
    // no longer configured as the scan list.
    led_matrix_scan_dma_configure(nullptr, 0);
    scan_dma_hook = {};
}

void dexi_hal_front_scan_dma_complete_interrupt_enable(bool enable) {
    led_matrix_scan_complete_interrupt_enable(enable);
}

// ---- Panel power-enable line ----

void dexi_hal_display_power_pin_init(void) {
    machine_irq_register(kLedMatrixIrqPowerLine, "EXTI8", power_pin_interrupt, nullptr);
    // Starts with the interrupt off and the line released, so an attached callback hears nothing
    // until dexi_hal_display_power_pin_interrupt_enable is called.
    led_matrix_power_line_interrupt_enable(false);
    led_matrix_power_line_drive_low(false);
}

bool dexi_hal_display_power_pin_read(void) { return led_matrix_power_line_level(); }

void dexi_hal_display_power_pin_attach_callback(DexiHalDisplayPowerPinCallback callback, void* context) {
    // May come before or after the pin's init, as the handler looks the callback up at each
    // interrupt. A null callback detaches.
    power_pin_callback = callback;
    power_pin_context = context;
}

void dexi_hal_display_power_pin_interrupt_enable(void) { led_matrix_power_line_interrupt_enable(true); }

void dexi_hal_display_power_pin_interrupt_disable(void) { led_matrix_power_line_interrupt_enable(false); }

// Enabling means no longer pulling the line low, rather than driving it high; disabling pulls it
// low.
void dexi_hal_display_power_enable(void) { led_matrix_power_line_drive_low(false); }

void dexi_hal_display_power_disable(void) { led_matrix_power_line_drive_low(true); }
