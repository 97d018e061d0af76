// The intercom service thread "IntercomSrv" and the receive thread "IntercomRxSrv".
//
// The service thread runs one event loop: the start-up sequence (reset, sync), the DMA start of
// each frame, the transmit watchdog and every status change are handled there. The status
// subscription and the DMA interrupts only raise custom events, so nothing else runs link logic.
#include <cstdlib>

#include "dexi/core/check.h"
#include "dexi/core/kernel.h"
#include "dexi/core/log.h"
#include "dexi/core/record.h"
#include "dexi_hal/power_917.h"
#include "intercom/intercom_i.h"

namespace {

constexpr IntercomSyncSequence kSyncSequences[] = {
    {0x55, true},   // until one comes back
    {0xAA, false},  // once; stray late 0x55s are discarded
};
constexpr uint32_t kSyncBudgetMs = 1000;
constexpr uint32_t kSyncByteTimeoutMs = 50;

// ---- Start-up ----------------------------------------------------------------------------------

bool intercom_sync_sequence(Intercom* intercom, const IntercomSyncSequence* sequence) {
    const uint32_t start = dexi_get_tick();
    bool sending = true;
    while (dexi_get_tick() - start < kSyncBudgetMs) {
        if (sending) {
            if (!dexi_hal_serial_tx_polled(intercom->serial, sequence->leader, kSyncByteTimeoutMs)) continue;
            sending = sequence->repeat_leader;
        }
        if (!dexi_hal_serial_wait_tx_done(intercom->serial, kSyncByteTimeoutMs)) continue;
        uint8_t byte = 0;
        if (dexi_hal_serial_rx_polled(intercom->serial, &byte) && byte == sequence->leader) return true;
    }
    return false;
}

void intercom_startup(Intercom* intercom) {
    dexi_hal_power_reset_917(false);
    for (const IntercomSyncSequence& sequence : kSyncSequences) {
        if (!intercom_sync_sequence(intercom, &sequence)) {
            intercom_set_status(intercom, IntercomStatusErrorSync);
            return;
        }
    }
    dexi_semaphore_release(intercom->tx_semaphore);
    intercom_set_status(intercom, IntercomStatusOk);
}

// ---- Reception ---------------------------------------------------------------------------------

void intercom_rx_complete(void* context) {
    dexi_thread_flags_set(static_cast<DexiThreadId>(context), IntercomRxThreadFlagFrameReceived);
}

void intercom_rx_status_changed(const void* item, void* context) {
    if (*static_cast<const IntercomStatus*>(item) != IntercomStatusOk) {
        dexi_thread_flags_set(static_cast<DexiThreadId>(context), IntercomRxThreadFlagErrorOccurred);
    }
}

void intercom_rx_dispatch(Intercom* intercom) {
    const IntercomFrame& frame = intercom->rx_frame;
    IntercomChannel* channel = &intercom->channels[frame.channel_id];
    if (channel->rx_callback == nullptr) {
        dexi_log_print_format(DexiLogLevelWarn, kIntercomChannelTag, "rx_callback==NULL, other side sent data");
        return;
    }
    channel->rx_callback(frame.data, frame.data_size, channel->callback_context);
}

// ---- Status ------------------------------------------------------------------------------------

[[noreturn]] void intercom_unrecoverable_error() {
    dexi_log_print_format(DexiLogLevelError, kIntercomTag, "Unrecoverable error encountered. Suspending service...");
    for (;;) dexi_thread_suspend(dexi_thread_get_current_id());
}

void intercom_start_rx_thread(Intercom* intercom) {
    if (intercom->rx_thread != nullptr) return;
    intercom->rx_thread = dexi_thread_alloc_ex("IntercomRxSrv", kIntercomRxThreadStackSize, intercom_rx_thread, intercom);
    dexi_thread_start(intercom->rx_thread);
}

void intercom_handle_status(Intercom* intercom) {
    switch (intercom_get_status(intercom)) {
    case IntercomStatusOk:
        intercom_start_rx_thread(intercom);
        return;
    case IntercomStatusUnknown:
        intercom_startup(intercom);
        return;
    case IntercomStatusErrorSync:
        dexi_log_print_format(DexiLogLevelError, kIntercomTag, "Failed to sync with the other side");
        intercom_unrecoverable_error();
    case IntercomStatusErrorFraming:
        dexi_log_print_format(DexiLogLevelError, kIntercomTag, "Corrupt frame received");
        intercom_frame_dump(&intercom->rx_frame);
        intercom_unrecoverable_error();
    case IntercomStatusErrorTimeout:
        dexi_log_print_format(DexiLogLevelError, kIntercomTag, "Other side is not responding");
        intercom_unrecoverable_error();
    }
    dexi_crash("Invalid IntercomStatus value");
}

// ---- Service thread ----------------------------------------------------------------------------

void intercom_tx_complete(void* context) {
    dexi_event_loop_set_custom_event(static_cast<Intercom*>(context)->event_loop, IntercomCustomEventFrameSent);
}

void intercom_tx_timeout(void* context) { intercom_set_status(static_cast<Intercom*>(context), IntercomStatusErrorTimeout); }

void intercom_status_changed(const void*, void* context) {
    dexi_event_loop_set_custom_event(static_cast<Intercom*>(context)->event_loop, IntercomCustomEventStatusChanged);
}

void intercom_custom_event(uint32_t events, void* context) {
    auto* intercom = static_cast<Intercom*>(context);
    if (events & IntercomCustomEventStatusChanged) intercom_handle_status(intercom);
    if (events & IntercomCustomEventFrameSent) {
        dexi_event_loop_timer_stop(intercom->tx_timer);
        dexi_semaphore_release(intercom->tx_semaphore);
    }
    if (events & IntercomCustomEventDataAvailable) {
        dexi_event_loop_timer_start(intercom->tx_timer, kIntercomTxTimeoutMs);
        dexi_hal_serial_dma_tx(intercom->serial, &intercom->tx_frame, sizeof intercom->tx_frame, intercom_tx_complete,
                               intercom);
    }
}

Intercom* intercom_alloc() {
    auto* intercom = static_cast<Intercom*>(malloc(sizeof(Intercom)));
    intercom->event_loop = dexi_event_loop_alloc();
    intercom->tx_semaphore = dexi_semaphore_alloc(1, 0);
    intercom->tx_timer = dexi_event_loop_timer_alloc(intercom->event_loop, intercom_tx_timeout,
                                                     DexiEventLoopTimerTypeOnce, intercom);
    intercom->serial = dexi_hal_serial_acquire(DexiHalSerialIdIntercom, kIntercomBaudRate);
    for (IntercomChannel& channel : intercom->channels) {
        channel.intercom = intercom;
        channel.flags = dexi_event_flag_alloc();
    }
    intercom->channels[IntercomChannelIdMeta].rx_callback = intercom_meta_rx_callback;
    intercom->channels[IntercomChannelIdMeta].callback_context = intercom;
    intercom->state = dexi_state_alloc(sizeof(IntercomStatus));
    const IntercomStatus unknown = IntercomStatusUnknown;
    dexi_state_set(intercom->state, &unknown);
    dexi_event_loop_set_custom_event_callback(intercom->event_loop, intercom_custom_event, intercom);
    // Heard at once with Unknown: the loop's first pass runs the start-up sequence.
    dexi_state_subscribe(intercom->state, intercom_status_changed, intercom);
    return intercom;
}

}  // namespace

int32_t intercom_rx_thread(void* context) {
    auto* intercom = static_cast<Intercom*>(context);
    const DexiThreadId self = dexi_thread_get_current_id();
    dexi_state_subscribe(intercom->state, intercom_rx_status_changed, self);
    for (;;) {
        dexi_hal_serial_dma_rx(intercom->serial, &intercom->rx_frame, sizeof intercom->rx_frame, intercom_rx_complete,
                               self);
        const uint32_t flags = dexi_thread_flags_wait(
            IntercomRxThreadFlagFrameReceived | IntercomRxThreadFlagErrorOccurred, DexiFlagWaitAny, DexiWaitForever);
        if ((flags & DexiFlagError) == 0 && (flags & IntercomRxThreadFlagFrameReceived) != 0 &&
            (flags & IntercomRxThreadFlagErrorOccurred) == 0) {
            // A checked frame naming a channel beyond the table is as broken as a failed check.
            uint8_t channel_id = 0;
            if (intercom_frame_channel(&intercom->rx_frame, IntercomChannelIdMax, &channel_id)) {
                intercom_rx_dispatch(intercom);
                continue;
            }
            // The frame stays in the buffer for the service thread's dump: reception stays off.
            intercom_set_status(intercom, IntercomStatusErrorFraming);
        }
        for (;;) dexi_thread_suspend(self);
    }
}

int32_t intercom_srv(void*) {
    Intercom* intercom = intercom_alloc();
    dexi_record_create(RECORD_INTERCOM, intercom);
    dexi_event_loop_run(intercom->event_loop);
    dexi_crash("IntercomSrv event loop ended");
}
