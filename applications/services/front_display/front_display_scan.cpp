// The scan state lives here alone; its interrupts touch only the scan timer's and scan DMA's
// enables and call the driver's sync handler.
#include "front_display/front_display_scan.h"

#include <cstring>

#include "dexi/core/kernel.h"
#include "dexi_hal/front_display.h"
#include "front_display/front_display_driver.h"

namespace {

// Runs the column scan from a table that the scan DMA reads, and switches the panel on or off by
// rewriting that table in place. A sync request passes through two interrupts: the end of the scan
// DMA arms the timer compare, and the compare calls the driver. Each interrupt disables itself on
// entry, so one front_display_scan_data_sync_enable leads to one sync.
constexpr size_t kScanLines = 24;
constexpr uint8_t kScanBlank = 0x20;
constexpr uint8_t kScanOrder[kScanLines] = {0x11, 0x09, 0x19, 0x05, 0x15, 0x0D, 0x1D, 0x02,
                                            0x12, 0x0A, 0x1A, 0x06, 0x16, 0x0E, 0x1E, 0x40,
                                            0x50, 0x48, 0x58, 0x44, 0x54, 0x4C, 0x5C, 0x01};

struct FrontDisplayScan {
    uint8_t scan_order_table[kScanLines];
};

FrontDisplayScan scan;

void scan_dma_complete(void*) {
    dexi_hal_front_scan_dma_complete_interrupt_enable(false);
    // The flag goes first: a match left over from an earlier line would otherwise fire as soon as
    // the interrupt is enabled.
    dexi_hal_front_scan_timer_clear_compare_flag();
    dexi_hal_front_scan_timer_compare_interrupt_enable(true);
}

void scan_timer_compare(void*) {
    dexi_hal_front_scan_timer_compare_interrupt_enable(false);
    front_display_driver_scan_sync();
}

}  // namespace

void front_display_scan_init(void) {
    // Blank before the DMA gets the table, so every start scans dark until the output is enabled.
    std::memset(scan.scan_order_table, kScanBlank, sizeof scan.scan_order_table);
    dexi_hal_front_scan_timer_init(scan_timer_compare, nullptr);
    dexi_hal_front_grayscale_timer_init();
    dexi_hal_front_scan_spi_init(kScanBlank);
    dexi_hal_front_scan_dma_init(scan.scan_order_table, kScanLines, scan_dma_complete, nullptr);
}

void front_display_scan_deinit(void) {
    // Reverse order of init, so the DMA stops before the hardware it feeds.
    dexi_hal_front_scan_dma_deinit();
    dexi_hal_front_scan_spi_deinit();
    dexi_hal_front_grayscale_timer_deinit();
    dexi_hal_front_scan_timer_deinit();
}

void front_display_scan_start(void) { dexi_hal_front_scan_timer_start(); }

void front_display_scan_output_enable(bool enable) {
    DexiCriticalSection critical;
    if (enable) {
        std::memcpy(scan.scan_order_table, kScanOrder, kScanLines);
    } else {
        std::memset(scan.scan_order_table, kScanBlank, kScanLines);
    }
}

void front_display_scan_data_sync_enable(void) { dexi_hal_front_scan_dma_complete_interrupt_enable(true); }
