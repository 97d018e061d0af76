// The front display service thread. It owns all service state; the driver's completion interrupt
// and the power line's edges only post messages to its queue.
//
// At creation the panel is started only once the power service reports the battery ready; until
// then the service keeps the frames it is given and asks again every second.
//
// At most one transfer runs at a time: a frame drawn meanwhile is kept in `last_frame` and sent
// when the transfer ends, so the newest frame wins and intermediate ones are skipped.
#include <cstdlib>
#include <cstring>

#include "dexi/core/api_lock.h"
#include "dexi/core/check.h"
#include "dexi/core/event_loop.h"
#include "dexi/core/kernel.h"
#include "dexi/core/log.h"
#include "dexi/core/record.h"
#include "dexi_hal/front_display.h"
#include "front_display/front_display.h"
#include "front_display/front_display_driver.h"
#include "front_display/front_display_scan.h"
#include "power/power.h"

namespace {

constexpr const char* kTag = "FrontDisplay";
// Shared by client calls, which wait for a free slot, and by the two interrupt callbacks, which
// cannot wait: if the queue is full when one of them posts, the check in `post` fails.
constexpr uint32_t kQueueLength = 8;
constexpr uint32_t kTransitionPeriodMs = 16;
// Divides the set brightness into the fade step, using integer division, so the number of ticks is
// only roughly this: at 100 the step is 8 and a full fade takes 13 ticks, about 208 ms.
constexpr uint8_t kFadeSteps = 12;
constexpr uint32_t kPowerSettleMs = 50;
constexpr uint32_t kStartSettleMs = 5;
constexpr uint32_t kStartRetryMs = 1000;
constexpr uint8_t kBrightnessMax = 100;

// The values index `kHandlers`, so a new type needs its handler at the same position and the count
// raised.
enum FrontDisplayMessageType : uint8_t {
    FrontDisplayMessageTypeDraw = 0,
    FrontDisplayMessageTypeDrawEnd = 1,
    FrontDisplayMessageTypeBrightness = 2,
    FrontDisplayMessageTypeBlanking = 3,
    FrontDisplayMessageTypeOn = 4,
    FrontDisplayMessageTypeOff = 5,
    FrontDisplayMessageTypeCount = 6,
};

// Copied by value through the queue. `type` tells which union member is valid; the draw-end, on
// and off messages use none of them.
struct FrontDisplayMessage {
    // Set only by a draw, whose caller waits on it; null means that nobody waits for the message.
    DexiEventFlag* api_lock;
    FrontDisplayMessageType type;
    union {
        // Points into the caller's memory and is not a copy, so it is valid only until the caller
        // is released through `api_lock`.
        const uint8_t* frame_buffer;
        FrontDisplayBrightness brightness;
        bool is_blanked;
    };
};

}  // namespace

// Two flags gate sending: `enabled` follows the power line, `started` the driver, and a frame goes
// out only when both are set, no transfer runs and `need_update` asks for one. Allocated zeroed,
// so the kept frame is black until the first draw.
struct FrontDisplaySrv {
    Power* power;
    DexiEventLoop* event_loop;
    DexiEventLoopTimer* transition_timer;
    DexiEventLoopTimer* start_retry_timer;
    DexiMessageQueue* message_queue;
    bool enabled;
    bool started;  // the driver runs (a start can fail and be retried)
    bool waiting_for_battery;  // enabled, but the start waits until the battery is ready
    bool send_in_progress;
    // Set by whatever makes the panel's picture stale: a new frame, a changed brightness or a
    // fresh start. Several requests made during one transfer collapse into a single send.
    bool need_update;
    bool is_blanked;
    bool fading;
    uint8_t last_frame[kFrontDisplayFrameSize];
    // The brightness last set, in percent and at most 100; it is the target of a fade up and the
    // starting point of a fade down.
    uint8_t brightness_override;
    // The level a fade has reached. It counts only while blanked or fading; otherwise the set
    // brightness applies.
    uint8_t brightness_current;
};

namespace {

void post(FrontDisplaySrv* display, const FrontDisplayMessage& message, uint32_t timeout) {
    dexi_check(dexi_message_queue_put(display->message_queue, &message, timeout) == DexiStatusOk);
}

// While blanked or fading, the fade's own level wins, so neither a brightness change nor a panel
// start can light up a blanked panel.
uint8_t front_display_get_brightness(const FrontDisplaySrv* display) {
    return display->is_blanked || display->fading ? display->brightness_current : display->brightness_override;
}

// The driver encodes into one buffer that the DMA then reads, so this must not run while a
// transfer is under way. `last_frame` itself may be overwritten during the transfer, because the
// driver works from its encoded copy.
void send_last_frame(FrontDisplaySrv* display) {
    display->need_update = false;
    display->send_in_progress = true;
    front_display_driver_send_frame(display->last_frame);
}

void send_if_due(FrontDisplaySrv* display) {
    if (display->enabled && display->started && !display->send_in_progress && display->need_update) {
        send_last_frame(display);
    }
}

// Interrupt context: the transfer of a frame has completed.
void front_display_load_done(void* context) {
    FrontDisplayMessage message{};
    message.type = FrontDisplayMessageTypeDrawEnd;
    post(static_cast<FrontDisplaySrv*>(context), message, 0);
}

// Interrupt context: an edge of the power line.
void front_display_power_edge(void* context) {
    FrontDisplayMessage message{};
    message.type = dexi_hal_display_power_pin_read() ? FrontDisplayMessageTypeOn : FrontDisplayMessageTypeOff;
    post(static_cast<FrontDisplaySrv*>(context), message, 0);
}

// Power-cycles the panel, blocking the service thread for 100 ms. The pin interrupt is off
// meanwhile, so that the service's own switching does not post off and on messages to itself.
void front_display_power_reset() {
    dexi_hal_display_power_pin_interrupt_disable();
    dexi_hal_display_power_disable();
    dexi_delay_ms(kPowerSettleMs);
    dexi_hal_display_power_enable();
    dexi_delay_ms(kPowerSettleMs);
    dexi_hal_display_power_pin_interrupt_enable();
}

// Also cancels a pending retry, so a panel that loses power is not started again by the timer.
void front_display_stop(FrontDisplaySrv* display) {
    dexi_event_loop_timer_stop(display->start_retry_timer);
    front_display_scan_deinit();
    front_display_driver_deinit();
    display->started = false;
}

// The order matters: the driver's start counts completed transfers, and those begin at the scan's
// sync point, so the scan must already run. Driver initialisation clears the driver's state, so
// the callback has to be set again after it on each start.
void front_display_start(FrontDisplaySrv* display) {
    front_display_scan_init();
    front_display_driver_init(front_display_get_brightness(display));
    front_display_driver_set_update_callback(front_display_load_done, display);
    front_display_scan_start();
    if (!front_display_driver_start()) {
        // The panel stays dark rather than holding the thread; the next attempt starts afresh.
        front_display_stop(display);
        dexi_log_print_format(DexiLogLevelError, kTag, "Panel did not start, retrying in %lu ms",
                              static_cast<unsigned long>(kStartRetryMs));
        dexi_event_loop_timer_start(display->start_retry_timer, kStartRetryMs);
        return;
    }
    // Leaves time for the last black transfer armed by the driver's start to finish; the
    // completion after the first ten is what switches the scan output on.
    dexi_delay_ms(kStartSettleMs);
    display->started = true;
}

// False (and a later attempt scheduled) while the battery is not ready.
bool front_display_start_when_battery_ready(FrontDisplaySrv* display) {
    if (!power_is_battery_ready(display->power)) {
        // Warns on the first refusal only; the repeated checks each second stay silent.
        if (!display->waiting_for_battery) {
            dexi_log_print_format(DexiLogLevelWarn, kTag, "Battery not ready: the panel starts once it is");
        }
        display->waiting_for_battery = true;
        dexi_event_loop_timer_start(display->start_retry_timer, kStartRetryMs);
        return false;
    }
    // Cleared before the start, so if the start itself fails, later retries go straight to
    // starting and do not ask about the battery again.
    display->waiting_for_battery = false;
    front_display_start(display);
    return true;
}

// One-shot timer callback serving both reasons for waiting: battery not ready, or a failed start.
// Each failed attempt arms the timer again, so retries go on until the panel starts or is switched
// off.
void front_display_start_retry(void* context) {
    auto* display = static_cast<FrontDisplaySrv*>(context);
    if (!display->enabled || display->started) return;
    if (display->waiting_for_battery) {
        if (!front_display_start_when_battery_ready(display)) return;
    } else {
        front_display_start(display);
    }
    // The start has filled the chips with black, so the kept frame must be sent again. If the
    // start failed, `send_if_due` sends nothing and the request stays pending.
    display->need_update = true;
    send_if_due(display);
}

// ---- Blanking fades ----

void front_display_transition_tick(void* context) {
    auto* display = static_cast<FrontDisplaySrv*>(context);
    const uint8_t step_size = display->brightness_override / kFadeSteps;
    // Below a brightness of 12 the division gives 0, which would never end the fade; the step is
    // then 1, so a brightness of 5 fades in 5 ticks.
    const uint8_t step = step_size > 0 ? step_size : 1;
    uint8_t& current = display->brightness_current;
    if (display->is_blanked) {
        if (current == 0) {
            dexi_event_loop_timer_stop(display->transition_timer);
            display->fading = false;
            return;
        }
        // Compares before subtracting because the value is unsigned: from 100 in steps of 8 it
        // reaches 4, and the next tick gives 0 instead of wrapping round.
        current = current > step ? current - step : 0;
    } else {
        if (current >= display->brightness_override) {
            dexi_event_loop_timer_stop(display->transition_timer);
            display->fading = false;
            return;
        }
        // The fade ends at the set brightness, never past it.
        const unsigned raised = current + step;
        // Going up to 100 in steps of 8, the level reaches 96, and the next sum of 104 is cut to
        // 100.
        current = static_cast<uint8_t>(raised > display->brightness_override ? display->brightness_override : raised);
    }
    // The new level takes effect only when a frame is encoded, so the kept frame is sent again for
    // the fade to show.
    front_display_driver_set_brightness(current);
    display->need_update = true;
}

// Only sets up the fade; the timer ticks do the work. Repeating the current state changes nothing,
// so a finished fade does not run again.
void front_display_set_blanking(FrontDisplaySrv* display, bool is_blanked) {
    if (display->is_blanked == is_blanked) return;
    display->is_blanked = is_blanked;
    if (display->fading) return;  // the running fade turns round from where it is
    display->brightness_current = is_blanked ? display->brightness_override : 0;
    display->fading = true;
    dexi_event_loop_timer_start(display->transition_timer, kTransitionPeriodMs);
}

// ---- Messages ----

void handle_draw(FrontDisplaySrv* display, const FrontDisplayMessage& message) {
    // Frames drawn while blanked are dropped, including during the fade to dark, so unblanking
    // brings back the last frame from before until a new one is drawn. The caller is still
    // released.
    if (display->is_blanked) return;
    std::memcpy(display->last_frame, message.frame_buffer, kFrontDisplayFrameSize);
    if (display->enabled && display->started && !display->send_in_progress) {
        send_last_frame(display);
    } else {
        display->need_update = true;
    }
}

// Only frees the channel; the `send_if_due` that follows each message then sends a frame that
// arrived meanwhile.
void handle_draw_end(FrontDisplaySrv* display, const FrontDisplayMessage&) { display->send_in_progress = false; }

void handle_brightness(FrontDisplaySrv* display, const FrontDisplayMessage& message) {
    display->brightness_override = message.brightness.val > kBrightnessMax ? kBrightnessMax : message.brightness.val;
    // Without a running driver the value is just kept, since the next start passes the brightness
    // in force to the driver's initialisation.
    if (display->started) front_display_driver_set_brightness(front_display_get_brightness(display));
    display->need_update = true;
}

void handle_blanking(FrontDisplaySrv* display, const FrontDisplayMessage& message) {
    front_display_set_blanking(display, message.is_blanked);
}

void handle_on(FrontDisplaySrv* display, const FrontDisplayMessage&) {
    // An on message for a panel already enabled is ignored, so a running panel is not
    // power-cycled.
    if (display->enabled) return;
    display->waiting_for_battery = false;
    front_display_power_reset();
    front_display_start(display);
    // Set even when the start failed, because the retry callback gives up on a panel that is not
    // enabled.
    display->enabled = true;
    display->need_update = true;
}

void handle_off(FrontDisplaySrv* display, const FrontDisplayMessage&) {
    if (display->started || display->enabled) front_display_stop(display);
    display->enabled = false;
    // Stopping the driver turns off its completion interrupt, so no draw-end may come for a
    // transfer cut short; left set, the flag would block sending after the next start.
    display->send_in_progress = false;
}

using Handler = void (*)(FrontDisplaySrv*, const FrontDisplayMessage&);
constexpr Handler kHandlers[FrontDisplayMessageTypeCount] = {
    handle_draw, handle_draw_end, handle_brightness, handle_blanking, handle_on, handle_off,
};

// Handles one message per call, then tries to send, so handlers need only set `need_update`.
void front_display_message(DexiMessageQueue* queue, void* context) {
    auto* display = static_cast<FrontDisplaySrv*>(context);
    FrontDisplayMessage message;
    if (dexi_message_queue_get(queue, &message, 0) != DexiStatusOk) return;
    dexi_check(message.type < FrontDisplayMessageTypeCount);
    kHandlers[message.type](display, message);
    // Released only after the handler has run, because `handle_draw` copies from the caller's
    // buffer.
    if (message.api_lock != nullptr) dexi_api_lock_unlock(message.api_lock);
    send_if_due(display);
}

void front_display_after_tick(void* context) {
    auto* display = static_cast<FrontDisplaySrv*>(context);
    front_display_transition_tick(display);
    send_if_due(display);
}

// Brightness, timers and queue are set up before the power interrupt is enabled and the panel
// started, since both rely on them. The record is published last, once the first start attempt is
// over, whether or not the panel came up.
FrontDisplaySrv* front_display_alloc() {
    auto* display = static_cast<FrontDisplaySrv*>(calloc(1, sizeof(FrontDisplaySrv)));
    display->brightness_override = kBrightnessMax;
    display->event_loop = dexi_event_loop_alloc();
    display->transition_timer = dexi_event_loop_timer_alloc(display->event_loop, front_display_after_tick,
                                                            DexiEventLoopTimerTypePeriodic, display);
    display->start_retry_timer = dexi_event_loop_timer_alloc(display->event_loop, front_display_start_retry,
                                                             DexiEventLoopTimerTypeOnce, display);
    display->message_queue = dexi_message_queue_alloc(kQueueLength, sizeof(FrontDisplayMessage));
    dexi_event_loop_subscribe_message_queue(display->event_loop, display->message_queue, DexiEventLoopEventIn,
                                            front_display_message, display);
    display->power = static_cast<Power*>(dexi_record_open(RECORD_POWER));
    dexi_hal_display_power_pin_init();
    dexi_hal_display_power_enable();
    dexi_hal_display_power_pin_attach_callback(front_display_power_edge, display);
    dexi_hal_display_power_pin_interrupt_enable();
    dexi_delay_ms(kPowerSettleMs);
    display->enabled = true;
    // The panel may be unpowered (its supply held off); it then starts on the line's rising edge.
    if (dexi_hal_display_power_pin_read()) {
        front_display_start_when_battery_ready(display);
    } else {
        // Must be false here, or `handle_on` would ignore the rising edge that is to start the
        // panel.
        display->enabled = false;
    }
    dexi_record_create(RECORD_FRONT_DISPLAY, display);
    return display;
}

}  // namespace

int32_t front_display_srv(void*) {
    FrontDisplaySrv* display = front_display_alloc();
    dexi_log_print_format(DexiLogLevelInfo, kTag, "Front Display Service started");
    dexi_event_loop_run(display->event_loop);
    dexi_crash("FrontDisplaySrv event loop ended");
}

// Must not be called from the service thread, which would wait for itself. The buffer may be
// reused as soon as this returns; the wait can be longer while the service is busy starting the
// panel.
void front_display_draw(FrontDisplaySrv* instance, const uint8_t* frame_buffer) {
    dexi_check(instance != nullptr && frame_buffer != nullptr);
    FrontDisplayMessage message{};
    message.api_lock = dexi_api_lock_alloc_locked();
    message.type = FrontDisplayMessageTypeDraw;
    message.frame_buffer = frame_buffer;
    post(instance, message, DexiWaitForever);
    dexi_api_lock_wait_unlock_and_free(message.api_lock);
}

// Values above 100 are accepted and limited to 100 by the handler. The call waits only if the
// queue is full.
void front_display_set_brightness(FrontDisplaySrv* instance, FrontDisplayBrightness brightness) {
    dexi_check(instance != nullptr);
    FrontDisplayMessage message{};
    message.type = FrontDisplayMessageTypeBrightness;
    message.brightness = brightness;
    post(instance, message, DexiWaitForever);
}

void front_display_set_blanked(FrontDisplaySrv* instance, bool is_blanked) {
    dexi_check(instance != nullptr);
    FrontDisplayMessage message{};
    message.type = FrontDisplayMessageTypeBlanking;
    message.is_blanked = is_blanked;
    post(instance, message, DexiWaitForever);
}
