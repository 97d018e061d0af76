// The back panel's SPI port, data/command line, supply pin and frame signal over the SSD1320 model.
// A transfer takes the port's device time. Short ones (commands, clearing pieces) are polled: the
// processor spins for them. Longer ones go by DMA: the calling thread blocks on a semaphore that
// the DMA's completion interrupt gives, so other threads run meanwhile.
#include "dexi_hal/back_display.h"

#include <memory>
#include <utility>
#include <vector>

#include "dexi/core/check.h"
#include "dexi/core/kernel.h"
#include "dexi/core/semaphore.h"
#include "kernel/machine.h"
#include "models/oled/ssd1320.h"

namespace {

constexpr uint64_t kSpiHz = 10'000'000;
constexpr size_t kPolledMax = 64;

struct BackDisplayPort {
    DexiSemaphore* done = nullptr;
    bool data_line = true;
    DexiHalBackDisplayFrameCallback frame_callback = nullptr;
    void* frame_context = nullptr;
};

BackDisplayPort port;

void spi_dma_complete(void*) { dexi_semaphore_release(port.done); }

void frame_signal(void*) {
    if (port.frame_callback != nullptr) port.frame_callback(port.frame_context);
}

}  // namespace

void dexi_hal_back_display_init(void) {
    port.done = dexi_semaphore_alloc(1, 0);  // once per start of the panel
    machine_irq_register(kOledIrqSpiDma, "GPDMA1_CH6", spi_dma_complete, nullptr);
    machine_irq_register(kOledIrqFrameSignal, "EXTI9", frame_signal, nullptr);
}

void dexi_hal_back_display_set_data_command(bool data) { port.data_line = data; }

void dexi_hal_back_display_spi_transmit(const uint8_t* data, size_t size) {
    dexi_check(port.done != nullptr && data != nullptr);
    if (size == 0) return;
    // The controller takes the bytes as they arrive; the model sees them when the last one did.
    const bool data_line = port.data_line;
    const MachineTime duration = (size * 8 * 1'000'000 + kSpiHz - 1) / kSpiHz;
    if (size <= kPolledMax) {
        dexi_delay_us(static_cast<uint32_t>(duration));
        oled_spi_write(data, size, data_line);
        return;
    }
    auto bytes = std::make_shared<std::vector<uint8_t>>(data, data + size);
    machine_schedule_in(duration, [bytes, data_line] {
        oled_spi_write(bytes->data(), bytes->size(), data_line);
        machine_irq_raise(kOledIrqSpiDma);
    });
    dexi_check(dexi_semaphore_acquire(port.done, DexiWaitForever) == DexiStatusOk);
}

void dexi_hal_back_display_supply_enable(bool on) { oled_supply(on); }

void dexi_hal_back_display_frame_signal_attach(DexiHalBackDisplayFrameCallback callback, void* context) {
    DexiCriticalSection critical;
    port.frame_callback = callback;
    port.frame_context = context;
}
