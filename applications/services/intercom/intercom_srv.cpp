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

// Brings the link up and then moves frames, with the status value steering both threads. The
// initial Unknown status triggers reset and synchronisation; success frees the transmit semaphore
// and sets Ok, which starts the receive thread. A client's frame then arrives as a custom event
// that starts the DMA, and its completion event hands the semaphore back. Any error status leads
// to a log message and a service thread that stays suspended.
constexpr IntercomSyncSequence kSyncSequences[] = {
    {0x55, true},   // until one comes back
    {0xAA, false},  // once; stray late 0x55s are discarded
};
// Applies to each sequence separately, so the two steps together may take about two seconds before
// the link is given up.
constexpr uint32_t kSyncBudgetMs = 1000;
constexpr uint32_t kSyncByteTimeoutMs = 50;

// ---- Start-up ----------------------------------------------------------------------------------

bool intercom_sync_sequence(Intercom* intercom, const IntercomSyncSequence* sequence) {
    const uint32_t start = dexi_get_tick();
    bool sending = true;
    while (dexi_get_tick() - start < kSyncBudgetMs) {
        if (sending) {
            if (!dexi_hal_serial_tx_polled(intercom->serial, sequence->leader, kSyncByteTimeoutMs)) continue;
            // For 0x55 this stays true and another byte goes out on each pass. For 0xAA it turns
            // false after the first byte accepted, and later passes just wait and read. A failed
            // send skips this line, so the byte is tried again.
            sending = sequence->repeat_leader;
        }
        if (!dexi_hal_serial_wait_tx_done(intercom->serial, kSyncByteTimeoutMs)) continue;
        uint8_t byte = 0;
        if (dexi_hal_serial_rx_polled(intercom->serial, &byte) && byte == sequence->leader) return true;
    }
    return false;
}

void intercom_startup(Intercom* intercom) {
    // A plain restart: the co-processor's firmware starts (its boot loader only with boot-select low).
    dexi_hal_power_reset_917(false);
    for (const IntercomSyncSequence& sequence : kSyncSequences) {
        if (!intercom_sync_sequence(intercom, &sequence)) {
            // Leaves the semaphore unreleased, so no client can build a frame; clients waiting
            // without limit notice the error status and give up.
            intercom_set_status(intercom, IntercomStatusErrorSync);
            return;
        }
    }
    // First release of a semaphore created empty: until here, clients that open a channel block
    // before touching tx_frame.
    dexi_semaphore_release(intercom->tx_semaphore);
    intercom_set_status(intercom, IntercomStatusOk);
}

// ---- Reception ---------------------------------------------------------------------------------

void intercom_rx_complete(void* context) {
    dexi_thread_flags_set(static_cast<DexiThreadId>(context), IntercomRxThreadFlagFrameReceived);
}

void intercom_rx_status_changed(const void* item, void* context) {
    const bool ok = *static_cast<const IntercomStatus*>(item) == IntercomStatusOk;
    dexi_thread_flags_set(static_cast<DexiThreadId>(context),
                          ok ? IntercomRxThreadFlagLinkUp : IntercomRxThreadFlagErrorOccurred);
}

// Waits while the link is given up; false once it has failed for good.
bool intercom_rx_wait_link_up(Intercom* intercom) {
    for (;;) {
        const IntercomStatus status = intercom_get_status(intercom);
        if (status >= IntercomStatusErrorSync) return false;
        if (status == IntercomStatusOk && !intercom->stood_down && !intercom->standing_down) return true;
        dexi_thread_flags_wait(IntercomRxThreadFlagLinkUp | IntercomRxThreadFlagErrorOccurred, DexiFlagWaitAny,
                               DexiWaitForever);
    }
}

void intercom_rx_dispatch(Intercom* intercom) {
    const IntercomFrame& frame = intercom->rx_frame;
    // The id is used as an index without a check here; the receive thread has already rejected ids
    // of 12 and above.
    IntercomChannel* channel = &intercom->channels[frame.channel_id];
    // A client may open its channel without a callback. Its frames are then logged and dropped,
    // and the link stays up.
    if (channel->rx_callback == nullptr) {
        dexi_log_print_format(DexiLogLevelWarn, kIntercomChannelTag, "rx_callback==NULL, other side sent data");
        return;
    }
    channel->rx_callback(frame.data, frame.data_size, channel->callback_context);
}

// ---- Status ------------------------------------------------------------------------------------

[[noreturn]] void intercom_unrecoverable_error() {
    dexi_log_print_format(DexiLogLevelError, kIntercomTag, "Unrecoverable error encountered. Suspending service...");
    // Called from the event loop's own callback, so the loop never gets back to its events. The
    // endless loop suspends the thread again should something resume it.
    for (;;) dexi_thread_suspend(dexi_thread_get_current_id());
}

void intercom_start_rx_thread(Intercom* intercom) {
    if (intercom->rx_thread != nullptr) return;
    intercom->rx_thread = dexi_thread_alloc_ex("IntercomRxSrv", kIntercomRxThreadStackSize, intercom_rx_thread, intercom);
    dexi_thread_start(intercom->rx_thread);
}

// After a resynchronisation: the channels this side had opened, one meta frame at a time, each
// when the transmit frame is free.
void intercom_announce_next(Intercom* intercom) {
    if (intercom->announcements_pending == 0 || intercom->standing_down) return;
    if (dexi_semaphore_acquire(intercom->tx_semaphore, 0) != DexiStatusOk) return;  // again after FrameSent
    uint8_t channel_id = 0;
    while ((intercom->announcements_pending & (1u << channel_id)) == 0) ++channel_id;
    intercom->announcements_pending &= ~(1u << channel_id);
    const IntercomMetaFrame ready{IntercomMetaTypeChannelReady, channel_id};
    intercom_build_frame(&intercom->tx_frame, IntercomChannelIdMeta, &ready, sizeof ready);
    dexi_event_loop_set_custom_event(intercom->event_loop, IntercomCustomEventDataAvailable);
    dexi_log_print_format(DexiLogLevelDebug, kIntercomChannelTag, "THIS side ready again: %s",
                          intercom_channel_get_name(channel_id));
}

void intercom_finish_stand_down(Intercom* intercom) {
    dexi_hal_serial_release(intercom->serial);
    intercom->stood_down = true;
    intercom_set_status(intercom, IntercomStatusUnknown);
    dexi_log_print_format(DexiLogLevelInfo, kIntercomTag, "Stood down: the serial line is free");
    dexi_event_flag_set(intercom->stand_down_done, IntercomStandDownFlagDone);
}

// The transmit frame is the link's once no client holds it: at once, or when the frame in flight
// has gone out (FrameSent then keeps the semaphore).
void intercom_stand_down_requested(Intercom* intercom) {
    if (intercom->standing_down || intercom->stood_down) return;
    if (intercom_get_status(intercom) != IntercomStatusOk) {
        // Not up yet: once it is, the request is served.
        intercom->standing_down = true;
        return;
    }
    intercom->standing_down = true;
    if (dexi_semaphore_acquire(intercom->tx_semaphore, 0) == DexiStatusOk) intercom_finish_stand_down(intercom);
}

void intercom_resume_requested(Intercom* intercom) {
    if (!intercom->stood_down) {
        intercom->standing_down = false;  // a stand-down nobody waits for any more
        return;
    }
    intercom->serial = dexi_hal_serial_acquire(DexiHalSerialIdIntercom, kIntercomBaudRate);
    intercom->stood_down = false;
    intercom->standing_down = false;
    intercom->announcements_pending = 0;
    for (uint8_t id = 0; id < IntercomChannelIdMeta; ++id) {
        if (intercom->channels[id].opened) intercom->announcements_pending |= 1u << id;
    }
    dexi_log_print_format(DexiLogLevelInfo, kIntercomTag, "Resynchronising");
    intercom_startup(intercom);
}

void intercom_handle_status(Intercom* intercom) {
    switch (intercom_get_status(intercom)) {
    case IntercomStatusOk:
        intercom_start_rx_thread(intercom);
        if (intercom->standing_down && !intercom->stood_down) {
            intercom->standing_down = false;
            intercom_stand_down_requested(intercom);
            return;
        }
        intercom_announce_next(intercom);
        return;
    case IntercomStatusUnknown:
        if (intercom->stood_down) return;  // the port is another's until the resume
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
    // Leaves the timer and the semaphore to the event loop, so the interrupt does no more than
    // raise an event.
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
        if (intercom->standing_down && !intercom->stood_down) {
            intercom_finish_stand_down(intercom);
        } else {
            dexi_semaphore_release(intercom->tx_semaphore);
            intercom_announce_next(intercom);
        }
    }
    if (events & IntercomCustomEventDataAvailable) {
        dexi_event_loop_timer_start(intercom->tx_timer, kIntercomTxTimeoutMs);
        dexi_hal_serial_dma_tx(intercom->serial, &intercom->tx_frame, sizeof intercom->tx_frame, intercom_tx_complete,
                               intercom);
    }
    if (events & IntercomCustomEventStandDown) intercom_stand_down_requested(intercom);
    if (events & IntercomCustomEventResume) intercom_resume_requested(intercom);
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
    intercom->stand_down_done = dexi_event_flag_alloc();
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
        // While the port is given up nothing is armed on it; after a final error nothing again.
        if (!intercom_rx_wait_link_up(intercom)) break;
        dexi_thread_flags_clear(IntercomRxThreadFlagFrameReceived | IntercomRxThreadFlagLinkUp);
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
            break;
        }
        // The status left Ok: a final error, or a stand-down (the port is released under the armed
        // reception, which then never completes).
    }
    for (;;) dexi_thread_suspend(self);
}

int32_t intercom_srv(void*) {
    Intercom* intercom = intercom_alloc();
    // Published once fully set up but before synchronisation, which runs in the loop below.
    // Clients can open the record early and then wait on the semaphore.
    dexi_record_create(RECORD_INTERCOM, intercom);
    dexi_event_loop_run(intercom->event_loop);
    dexi_crash("IntercomSrv event loop ended");
}
