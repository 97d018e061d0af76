// SAI1 with its circular DMA (GPDMA1 channel 3) over the speaker model. The model reports each
// played half from its own thread; the events are collected here and handed to the firmware's
// callback by the DMA interrupt, in the order they happened.
#include "dexi_hal/sai.h"

#include <atomic>

#include "dexi/core/check.h"
#include "kernel/machine.h"
#include "models/speaker.h"

namespace {

constexpr int kIrqSaiDma = 32;  // GPDMA1_CH3

struct Sai {
    DexiHalSaiCallback callback = nullptr;
    void* context = nullptr;
    std::atomic<uint32_t> pending{0};  // bit per event; both halves may be pending at once
    std::atomic<uint32_t> order{0};    // the event raised last, for both-pending order
};

Sai sai;

void sai_dma_interrupt(void*) {
    const uint32_t pending = sai.pending.exchange(0);
    if (sai.callback == nullptr || pending == 0) return;
    if (pending == 3) {
        // Both halves went by before the interrupt ran: report the older one first.
        const auto last = static_cast<DexiHalSaiEvent>(sai.order.load());
        const auto first = last == DexiHalSaiEventHalfTransfer ? DexiHalSaiEventTransferComplete
                                                               : DexiHalSaiEventHalfTransfer;
        sai.callback(first, sai.context);
        sai.callback(last, sai.context);
        return;
    }
    sai.callback(pending == 1 ? DexiHalSaiEventHalfTransfer : DexiHalSaiEventTransferComplete, sai.context);
}

// Every set-up registers again: a new machine (a test's) starts with no handlers.
void register_irq() { machine_irq_register(kIrqSaiDma, "GPDMA1_CH3", sai_dma_interrupt, nullptr); }

}  // namespace

void dexi_hal_sai_set_buffer(int16_t* buffer, size_t samples) {
    dexi_check(buffer != nullptr && samples >= 2 && samples % 2 == 0);
    register_irq();
    speaker_model_set_buffer(buffer, samples);
}

void dexi_hal_sai_set_callback(DexiHalSaiCallback callback, void* context) {
    register_irq();
    sai.callback = callback;
    sai.context = context;
}

void dexi_hal_sai_start(void) {
    sai.pending = 0;
    speaker_model_start([](int half) {
        sai.order = static_cast<uint32_t>(half);
        sai.pending |= 1u << half;
        machine_irq_raise(kIrqSaiDma);
    });
}

void dexi_hal_sai_stop(void) {
    speaker_model_stop();
    sai.pending = 0;
}
