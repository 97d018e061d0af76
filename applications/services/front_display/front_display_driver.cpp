// The LED matrix driver. Its state is one static instance: the service thread encodes and arms
// transfers; the chain DMA's and the scan's interrupts start them and count completions.
#include "front_display/front_display_driver.h"

#include <cstring>

#include "dexi/core/kernel.h"
#include "dexi/core/log.h"
#include "dexi_hal/front_display.h"
#include "front_display/front_display_scan.h"
#include "front_display/led_driver_encoding.h"

namespace {

constexpr const char* kTag = "FrontDisplay";
constexpr uint32_t kStartRefreshes = 10;  // black frames before the scan output goes on
constexpr uint32_t kStartVsyncs = 10;
constexpr uint32_t kStartRefreshPeriodMs = 5;
// A healthy chain finishes its start in about eleven periods; a chain that stops completing
// transfers must not hold the service thread for ever.
constexpr uint32_t kStartAttemptsMax = 40;
constexpr uint32_t kRegisterWriteTimeoutUs = 1000;
constexpr uint32_t kRegisterPollUs = 2;

struct FrontDisplayDriver {
    uint8_t spi_buf[kLedDriverStreamSize];
    uint16_t gamma_lut[kLedDriverGammaSize];
    uint16_t index_lut[kFrontDisplayPixels];
    uint32_t dma_channel;
    volatile uint32_t refresh_count;
    volatile uint32_t vsync_count;
    FrontDisplayDriverCallback load_done_callback;
    void* callback_context;
};

FrontDisplayDriver driver;

const uint8_t kBlackFrame[kFrontDisplayFrameSize] = {};

struct RegisterWrite {
    LedDriverCommand command;
    uint16_t data[3];
};

// data[2] reaches the chip of pixel channel 0, data[0] the chip of channel 2, in every group.
constexpr RegisterWrite kRegisterWrites[] = {
    {LedDriverCmdWriteCfg1, {0x1730, 0x1730, 0x1730}},  // data mapping 3, 24 scan lines
    {LedDriverCmdWriteCfg2, {0x7FFF, 0x73FF, 0x5FFF}},  // full gain; blanking 31, 28, 23
    {LedDriverCmdWriteCfg3, {0x41F7, 0x41F7, 0x41F7}},
    {LedDriverCmdWriteCfg4, {0x4001, 0x4001, 0x4001}},
    {LedDriverCmdEnOp, {0, 0, 0}},
};

// Chain DMA transfer complete (highest interrupt priority).
void chain_dma_complete(void*) {
    if (!dexi_hal_front_chain_dma_complete_interrupt_enabled() || !dexi_hal_front_chain_dma_complete_flag()) return;
    dexi_hal_front_chain_dma_complete_interrupt_enable(false);
    dexi_hal_front_chain_dma_clear_complete_flag();
    if (driver.refresh_count < kStartRefreshes) {
        driver.refresh_count = driver.refresh_count + 1;
    } else if (driver.refresh_count == kStartRefreshes) {
        front_display_scan_output_enable(true);
        driver.refresh_count = driver.refresh_count + 1;
    } else if (driver.load_done_callback != nullptr) {
        driver.load_done_callback(driver.callback_context);
    }
}

void led_driver_write_reg(LedDriverCommand command, const uint16_t data[3]) {
    led_driver_encode_register_write(command, data, driver.spi_buf);
    dexi_hal_front_chain_dma_clear_complete_flag();
    dexi_hal_front_chain_dma_load(driver.spi_buf, kLedDriverRegisterStreamSize);
    dexi_hal_front_chain_dma_enable();
    for (uint32_t waited = 0; !dexi_hal_front_chain_dma_complete_flag(); waited += kRegisterPollUs) {
        if (waited >= kRegisterWriteTimeoutUs) {
            dexi_log_print_format(DexiLogLevelError, kTag, "Register write %u did not complete", command);
            return;
        }
        dexi_delay_us(kRegisterPollUs);
    }
    dexi_hal_front_chain_dma_clear_complete_flag();
}

void arm_transfer() {
    dexi_hal_front_chain_dma_clear_complete_flag();
    dexi_hal_front_chain_dma_complete_interrupt_enable(true);
    dexi_hal_front_chain_dma_load(driver.spi_buf, kLedDriverStreamSize);
    front_display_scan_data_sync_enable();
}

}  // namespace

void front_display_driver_init(uint8_t initial_brightness) {
    std::memset(&driver, 0, sizeof driver);
    led_driver_build_index(driver.index_lut);
    led_driver_build_gamma(driver.gamma_lut, initial_brightness);
    dexi_hal_front_chain_init(chain_dma_complete, nullptr);
    for (const RegisterWrite& write : kRegisterWrites) led_driver_write_reg(write.command, write.data);
}

// Scan timer compare, one line after a full scan: the transfer starts here.
void front_display_driver_scan_sync(void) {
    if (driver.vsync_count < kStartVsyncs) {
        dexi_hal_front_chain_write_byte(kLedDriverVsyncByte);
        driver.vsync_count = driver.vsync_count + 1;
    }
    dexi_hal_front_chain_dma_enable();
}

void front_display_driver_deinit(void) {
    dexi_hal_front_chain_dma_complete_interrupt_enable(false);
    dexi_hal_front_chain_deinit();
}

bool front_display_driver_start(void) {
    led_driver_encode_buffer(kBlackFrame, driver.gamma_lut, driver.index_lut, driver.spi_buf);
    for (uint32_t attempt = 0; driver.refresh_count < kStartRefreshes; ++attempt) {
        if (attempt == kStartAttemptsMax) {
            dexi_log_print_format(DexiLogLevelError, kTag, "LED chain completed %lu of %lu start frames",
                                  static_cast<unsigned long>(driver.refresh_count),
                                  static_cast<unsigned long>(kStartRefreshes));
            return false;
        }
        dexi_delay_ms(kStartRefreshPeriodMs);
        arm_transfer();
    }
    return true;
}

void front_display_driver_send_frame(const uint8_t* frame_buf) {
    led_driver_encode_buffer(frame_buf, driver.gamma_lut, driver.index_lut, driver.spi_buf);
    arm_transfer();
}

void front_display_driver_set_brightness(uint8_t brightness) {
    led_driver_build_gamma(driver.gamma_lut, brightness);
}

void front_display_driver_set_update_callback(FrontDisplayDriverCallback callback, void* context) {
    DexiCriticalSection critical;
    driver.load_done_callback = callback;
    driver.callback_context = context;
}
