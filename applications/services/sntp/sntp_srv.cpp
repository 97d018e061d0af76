// The time service's thread: owns the settings and answers the API from its queue, one message at
// a time, through a table of handlers by message type; and keeps the RTC set from the network time
// server on its schedule (after the boot delay, then every background interval, or the retry
// interval after a failure), one update at a time on the update's own short-lived thread, which
// reports back through the loop's custom events.
#include <cstdlib>

#include "dexi/core/api_lock.h"
#include "dexi/core/check.h"
#include "dexi/core/event_loop.h"
#include "dexi/core/log.h"
#include "dexi/core/record.h"
#include "dexi/core/event_loop_timer.h"
#include "dexi_hal/rtc.h"
#include "sntp/sntp.h"
#include "sntp_update/sntp_time_update.h"

namespace {

constexpr const char* kTag = "Sntp";
// With four messages waiting, a further caller blocks in `call` until the service has taken one.
constexpr uint32_t kQueueLength = 4;

// The values are positions in kHandlers, and the count must stay last because it gives the table
// its size.
enum SntpMessageType : uint8_t {
    SntpMessageTypeGetSettings = 0,
    SntpMessageTypeSetSettings = 1,
    SntpMessageTypeGetLocalTime = 2,
    SntpMessageTypeCount = 3,
};

// The queue carries this structure, while `data` and `result` point into the calling thread's
// variables. They stay valid because that thread waits on the lock until the handler is done.
// `result` is null for the two reading messages.
struct SntpMessage {
    SntpMessageType type;
    DexiApiLock api_lock;
    bool* result;
    void* data;
};

}  // namespace

// The settings, the state and the update flag are touched only on the service's thread and so need
// no lock. Callers use just the queue, and the update's thread just the event loop.
struct Sntp {
    DexiEventLoop* event_loop;
    DexiEventLoopTimer* timer;
    DexiMessageQueue* message_queue;
    SntpSettings settings;
    SntpState state;
    bool is_time_update_ongoing;
};

namespace {

void handle_get_settings(Sntp* sntp, const SntpMessage& message) {
    *static_cast<SntpSettings*>(message.data) = sntp->settings;
}

// The values are single bits, so both can be pending in one call of on_custom_event; a further
// event would take 4.
enum SntpCustomEvent : uint32_t {
    SntpCustomEventUpdateSuccess = 1,
    SntpCustomEventUpdateFailure = 2,
};

// On the update's thread, just before it ends.
void on_update_finished(TimeUpdateStatus status, void* context) {
    // Only posts an event from this foreign thread. The timer, state and flag are changed in
    // on_custom_event, on the service's own thread.
    auto* sntp = static_cast<Sntp*>(context);
    dexi_event_loop_set_custom_event(sntp->event_loop, status == SntpTimeUpdateStatusOk ? SntpCustomEventUpdateSuccess
                                                                                         : SntpCustomEventUpdateFailure);
}

// Both the timer and a change of settings lead here. The flag keeps a second update from starting
// beside a running one, and on_custom_event clears it.
void start_update(Sntp* sntp) {
    if (sntp->is_time_update_ongoing) return;
    sntp->is_time_update_ongoing = true;
    sntp_time_update_start(sntp->settings.server_address, on_update_finished, sntp);
}

void on_timer(void* context) { start_update(static_cast<Sntp*>(context)); }

void on_custom_event(uint32_t events, void* context) {
    auto* sntp = static_cast<Sntp*>(context);
    if (events & SntpCustomEventUpdateSuccess) {
        dexi_log_print_format(DexiLogLevelDebug, kTag, "SNTP time update successful");
        // The service may have been disabled while the update ran. In that case the timer must
        // stay stopped, or updates would go on.
        if (sntp->settings.is_enabled) {
            // The timer takes milliseconds. The longest interval, 172800 s, gives 172,800,000,
            // which fits in 32 bits.
            dexi_event_loop_timer_start(sntp->timer, uint32_t(sntp->settings.background_sync_interval) * 1000);
            sntp->state = SntpStateInSync;
        }
    }
    if (events & SntpCustomEventUpdateFailure) {
        dexi_log_print_format(DexiLogLevelError, kTag, "SNTP time update failed");
        if (sntp->settings.is_enabled) {
            dexi_event_loop_timer_start(sntp->timer, uint32_t(sntp->settings.retry_sync_interval) * 1000);
            sntp->state = SntpStateRetry;
        }
    }
    // Cleared after success and failure alike, and also when disabled; otherwise start_update
    // would return early for good.
    sntp->is_time_update_ongoing = false;
}

void handle_set_settings(Sntp* sntp, const SntpMessage& message) {
    const auto* settings = static_cast<const SntpSettings*>(message.data);
    // Saving comes first, so a refused or failed save leaves the settings in use untouched and
    // they keep matching the file.
    const bool saved = sntp_settings_save(settings);
    if (saved) {
        sntp->settings = *settings;
        // Enabled: an update at once, after this answer; disabled: nothing more is scheduled.
        if (sntp->settings.is_enabled) {
            // Pending the start lets on_message release the caller before the update begins.
            dexi_event_loop_pend_callback(sntp->event_loop, [](void* context) { start_update(static_cast<Sntp*>(context)); },
                                          sntp);
        } else {
            dexi_event_loop_timer_stop(sntp->timer);
        }
    }
    *message.result = saved;
}

// The clock holds UTC, so the offset is found for that moment and then added: 01:00:00 UTC on
// 2025-03-30 in Berlin has +02:00 and becomes 03:00:00.
void handle_get_local_time(Sntp* sntp, const SntpMessage& message) {
    const DateTimeMs now = dexi_hal_rtc_get_datetime();
    auto* local = static_cast<LocalTime*>(message.data);
    utz_get_current_offset(&sntp->settings.timezone, &now.date_time, &local->offset);
    utz_udatetime_add(&local->datetime, &now.date_time, &local->offset);
}

using Handler = void (*)(Sntp*, const SntpMessage&);
// Indexed by SntpMessageType, so the order must follow that enum.
constexpr Handler kHandlers[SntpMessageTypeCount] = {handle_get_settings, handle_set_settings, handle_get_local_time};

void on_message(DexiMessageQueue* queue, void* context) {
    auto* sntp = static_cast<Sntp*>(context);
    SntpMessage message;
    // A timeout of 0 keeps the loop from blocking when the queue turns out to be empty.
    if (dexi_message_queue_get(queue, &message, 0) != DexiStatusOk) return;
    dexi_check(message.type < SntpMessageTypeCount);
    kHandlers[message.type](sntp, message);
    // This must be the last step: once released, the caller frees the lock and may leave the
    // function that holds the data the handler writes to.
    dexi_api_lock_unlock(message.api_lock);
}

// Turns a message into a blocking call. It must not be used on the service's own thread, which
// would then wait for an answer only it can give.
void call(Sntp* sntp, SntpMessageType type, void* data, bool* result) {
    dexi_check(sntp != nullptr && data != nullptr);
    SntpMessage message{type, dexi_api_lock_alloc_locked(), result, data};
    dexi_check(dexi_message_queue_put(sntp->message_queue, &message, DexiWaitForever) == DexiStatusOk);
    dexi_api_lock_wait_unlock_and_free(message.api_lock);
}

}  // namespace

int32_t sntp_srv(void*) {
    dexi_log_print_format(DexiLogLevelInfo, kTag, "Service starting...");
    // The zeroed memory also means that no update is running yet.
    auto* sntp = static_cast<Sntp*>(calloc(1, sizeof(Sntp)));
    sntp->event_loop = dexi_event_loop_alloc();
    sntp->message_queue = dexi_message_queue_alloc(kQueueLength, sizeof(SntpMessage));
    sntp->settings = sntp_settings_load();
    sntp->state = SntpStateBoot;
    // The timer fires once per start. The end of each update starts it again, so the next interval
    // counts from that end and depends on its outcome.
    sntp->timer = dexi_event_loop_timer_alloc(sntp->event_loop, on_timer, DexiEventLoopTimerTypeOnce, sntp);
    dexi_event_loop_set_custom_event_callback(sntp->event_loop, on_custom_event, sntp);
    dexi_event_loop_subscribe_message_queue(sntp->event_loop, sntp->message_queue, DexiEventLoopEventIn, on_message,
                                            sntp);
    if (sntp->settings.is_enabled) dexi_event_loop_timer_start(sntp->timer, uint32_t(sntp->settings.boot_delay) * 1000);
    // Published only when the settings, queue and handlers are in place, because users may post as
    // soon as they can open the record. Messages sent before the loop runs wait in the queue.
    dexi_record_create(RECORD_SNTP, sntp);
    dexi_event_loop_run(sntp->event_loop);
    dexi_crash("SntpSrv event loop ended");
}

void sntp_get_settings(Sntp* sntp, SntpSettings* settings) { call(sntp, SntpMessageTypeGetSettings, settings, nullptr); }

bool sntp_set_settings(Sntp* sntp, const SntpSettings* settings) {
    bool saved = false;
    // The cast only fits the untyped message field; handle_set_settings reads the structure as
    // const.
    call(sntp, SntpMessageTypeSetSettings, const_cast<SntpSettings*>(settings), &saved);
    return saved;
}

LocalTime sntp_get_local_time(Sntp* sntp) {
    LocalTime local{};
    call(sntp, SntpMessageTypeGetLocalTime, &local, nullptr);
    return local;
}
