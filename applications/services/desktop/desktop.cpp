// The desktop thread. Switch movements and start requests arrive through queues, the end of an
// application through the exit semaphore (taken by the loader's channel callback); every decision
// is made here. Only the last start request counts: each one replaces `current_request`.
#include "desktop/desktop.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "desktop/desktop_overlay.h"
#include "dexi/core/check.h"
#include "dexi/core/event_loop.h"
#include "dexi/core/log.h"
#include "dexi/core/record.h"
#include "dexi/core/semaphore.h"
#include "dexi/core/state.h"
#include "dexi/core/string.h"
#include "gui/gui.h"
#include "input/input.h"
#include "loader/loader.h"

namespace {

constexpr const char* kTag = "Desktop";
constexpr uint32_t kInputQueueSize = 8;
constexpr uint32_t kStartQueueSize = 3;
// Counted from the last movement, because each new position restarts the timer. A quick sweep from
// 0 through 1 and 2 to 3 ends in one start request, not three.
constexpr uint32_t kSwitchDebounceMs = 100;
// Equal to the overlay's 100 ms fade, so the running application is told to leave when the cover
// has become opaque. With a shorter wait its picture would vanish in the middle of the fade.
constexpr uint32_t kTransitionMs = 100;
// Compared with the name the loader reports for the running application, which differs from the
// "power_on" used to start it.
constexpr const char* kPowerOnAppName = "Power On";

// The table below has a slot for InputSwitchPositionMAX too, so indexing it with the unknown
// position is valid and gives a null name.
struct DesktopDefaultApp {
    const char* name;  // null: nothing to start
    const char* args;
};

// By InputSwitchPosition.
constexpr DesktopDefaultApp desktop_default_apps[InputSwitchPositionMAX + 1] = {
    {"kuvo", nullptr},
    {"kuvo", "custom"},
    {"soft_off", nullptr},
    {"apps_menu", nullptr},
    {"settings_menu", nullptr},
    {nullptr, nullptr},
};

}  // namespace

// Travels through the start queue as a pointer. The sender owns it until the put succeeds; after
// that the desktop thread takes over the strings and frees the struct.
struct DesktopStartRequest {
    DexiString* name;
    DexiString* args;  // empty: no arguments
};

// The event loop callbacks run in the desktop thread and use these fields without a lock. Callers
// from other threads go through the queues, the semaphore or the atomic pin flag, and must not
// touch the rest.
struct Desktop {
    DexiEventLoop* event_loop;
    DexiSemaphore* exit_semaphore;
    DexiMessageQueue* input_queue;
    DexiMessageQueue* start_queue;
    DexiEventLoopTimer* switch_timer;
    DexiEventLoopTimer* start_timer;
    DexiString* error_message;
    Loader* loader;
    DesktopOverlay* overlay;
    DesktopStartRequest current_request;
    InputSwitchPosition switch_pos;
    DesktopSwitchDirection switch_direction;
    std::atomic<bool> pin_current_app;
};

namespace {

void set_request(DesktopStartRequest* request, const char* name, const char* args) {
    dexi_string_set_str(request->name, name != nullptr ? name : "");
    dexi_string_set_str(request->args, args != nullptr ? args : "");
}

// Overwrites current_request, so it may run only after the request held there has been handed to
// the loader.
void set_default_request(Desktop* desktop) {
    const DesktopDefaultApp& app = desktop_default_apps[desktop->switch_pos];
    set_request(&desktop->current_request, app.name, app.args);
}

bool power_on_is_running(Desktop* desktop) {
    DexiString* name = dexi_string_alloc();
    const bool running = loader_get_application_name(desktop->loader, name) && dexi_string_equal_str(name, kPowerOnAppName);
    dexi_string_free(name);
    return running;
}

// A shown overlay means a transition is already under way, and a second one would restart the fade
// from transparent. The power-on screen is left without a fade or an about-to-exit signal.
bool switch_interaction_may_start(Desktop* desktop) {
    return !desktop_overlay_is_shown(desktop->overlay) && !power_on_is_running(desktop);
}

void start_switch_interaction(Desktop* desktop) {
    dexi_log_print_format(DexiLogLevelDebug, kTag, "Switch interaction started");
    // The cast relies on both enums numbering Up as 0 and Down as 1.
    desktop_overlay_show(desktop->overlay, static_cast<DesktopOverlayTransitionType>(desktop->switch_direction));
    loader_send_signal(desktop->loader, DexiSignalAboutToExit, nullptr);
}

void start_current_request(Desktop* desktop) {
    // The application may end by itself while the timer still runs, and its successor is then
    // started from on_application_ended. A timer left running would fire afterwards and stop that
    // new application.
    dexi_event_loop_timer_stop(desktop->start_timer);
    DesktopStartRequest& request = desktop->current_request;
    // Happens while the switch position is unknown: its null table name was stored as an empty
    // string. The overlay keeps its state, and a later request that starts will hide it.
    if (dexi_string_empty(request.name)) {
        dexi_log_print_format(DexiLogLevelDebug, kTag, "No application for this switch position yet");
        return;
    }
    const char* name = dexi_string_get_cstr(request.name);
    const char* args = dexi_string_empty(request.args) ? nullptr : dexi_string_get_cstr(request.args);
    if (args != nullptr) {
        dexi_log_print_format(DexiLogLevelDebug, kTag, "Starting application '%s' with args '%s'", name, args);
    } else {
        dexi_log_print_format(DexiLogLevelDebug, kTag, "Starting application '%s' with no args", name);
    }
    if (loader_start(desktop->loader, name, args, desktop->error_message) != LoaderStatusOk) {
        const char* error = dexi_string_get_cstr(desktop->error_message);
        dexi_log_print_format(DexiLogLevelDebug, kTag, "Error starting app: %s", error);
        // The error text is copied into a new request, which on_start_queue handles later. The
        // overlay is still shown at that point, so the message application starts without a second
        // fade.
        desktop_replace_current_app(desktop, "message", error);
        return;
    }
    dexi_log_print_format(DexiLogLevelDebug, kTag, "Switch interaction finished");
    const DesktopOverlayTransitionType transition =
        desktop->switch_pos == InputSwitchPositionOff ? DesktopOverlayTransitionTypeNone
                                                      : static_cast<DesktopOverlayTransitionType>(desktop->switch_direction);
    desktop_overlay_hide(desktop->overlay, transition);
}

// Asks the running application to leave; with nothing running the next one starts now.
void replace_application(Desktop* desktop) {
    // A missing signal handler gets one immediate second try. After that the request stays in
    // current_request and is started when the running application ends, unless a newer one
    // replaces it.
    for (int attempt = 0; attempt < 2; ++attempt) {
        switch (loader_stop(desktop->loader)) {
        case LoaderStatusOk:
            return;  // its end comes back through the exit semaphore
        case LoaderStatusErrorAppNotRunning:
            start_current_request(desktop);
            // Prepares for the started application ending by itself: on_application_ended then
            // finds the switch position's default here instead of the request just used.
            set_default_request(desktop);
            return;
        case LoaderStatusErrorNoSignalHandler:
            dexi_log_print_format(DexiLogLevelWarn, kTag, "no signal handler installed");
            break;
        default:
            dexi_crash("Unexpected loader status");
        }
    }
}

void on_switch_position(const void* item, void* context) {
    auto* desktop = static_cast<Desktop*>(context);
    // A movement dropped here is not remembered, so switch_pos keeps its old value and unpinning
    // does not catch up.
    if (desktop->pin_current_app) return;
    dexi_check(dexi_message_queue_put(desktop->input_queue, item, DexiWaitForever) == DexiStatusOk);
}

void on_input_queue(DexiMessageQueue* queue, void* context) {
    auto* desktop = static_cast<Desktop*>(context);
    uint8_t position = 0;
    while (dexi_message_queue_get(queue, &position, 0) == DexiStatusOk) {
        dexi_check(position <= InputSwitchPositionMAX);
        // Compared with the previous position, so this must come before switch_pos is updated.
        // From 0 to 3 gives Down, from 3 to 1 gives Up; the first position after boot is compared
        // with 5 and gives Up.
        desktop->switch_direction = position > desktop->switch_pos ? DesktopSwitchDirectionDown : DesktopSwitchDirectionUp;
        // The fade starts with the first movement, not after the debounce, so the cover is already
        // closing while the switch settles.
        if (switch_interaction_may_start(desktop)) start_switch_interaction(desktop);
        desktop->switch_pos = static_cast<InputSwitchPosition>(position);
        dexi_log_print_format(DexiLogLevelDebug, kTag, "Switch position updated");
    }
    dexi_event_loop_timer_start(desktop->switch_timer, kSwitchDebounceMs);
}

void on_switch_timer(void* context) {
    auto* desktop = static_cast<Desktop*>(context);
    const DesktopDefaultApp& app = desktop_default_apps[desktop->switch_pos];
    // Goes through the start queue like a request from outside, so a default and an explicit
    // request follow the same path and the later one wins.
    if (desktop->switch_pos != InputSwitchPositionMAX) desktop_replace_current_app(desktop, app.name, app.args);
}

void on_start_queue(DexiMessageQueue* queue, void* context) {
    auto* desktop = static_cast<Desktop*>(context);
    DesktopStartRequest* request = nullptr;
    while (dexi_message_queue_get(queue, &request, 0) == DexiStatusOk) {
        // The strings are moved into current_request, which leaves just the struct to free. A
        // request drained earlier in this loop is overwritten without being started.
        dexi_string_move(desktop->current_request.name, request->name);
        dexi_string_move(desktop->current_request.args, request->args);
        free(request);
    }
    // After a switch movement the overlay is normally shown already and its fade has had the
    // debounce time to finish, so the replacement goes ahead at once. A request from elsewhere
    // still needs its own 100 ms fade.
    if (switch_interaction_may_start(desktop)) {
        start_switch_interaction(desktop);
        dexi_event_loop_timer_start(desktop->start_timer, kTransitionMs);
    } else {
        replace_application(desktop);
    }
}

void on_start_timer(void* context) { replace_application(static_cast<Desktop*>(context)); }

// Ready while the loader's callback holds the semaphore: the running application has ended.
void on_application_ended(DexiSemaphore* semaphore, void* context) {
    auto* desktop = static_cast<Desktop*>(context);
    // Given back first, so a loader waiting to report another end is never blocked on us while we
    // call it below.
    dexi_check(dexi_semaphore_release(semaphore) == DexiStatusOk);
    // If the desktop asked for the end, the overlay is up and the next application starts now. If
    // the application left by itself, or was the power-on screen, the fade is played first.
    if (switch_interaction_may_start(desktop)) {
        start_switch_interaction(desktop);
        dexi_event_loop_timer_start(desktop->start_timer, kTransitionMs);
    } else {
        replace_application(desktop);
    }
}

// In the loader thread.
void on_loader_event(const void* message, void* context) {
    auto* desktop = static_cast<Desktop*>(context);
    if (static_cast<const LoaderEvent*>(message)->type != LoaderEventTypeApplicationStopped) return;
    dexi_check(dexi_semaphore_acquire(desktop->exit_semaphore, DexiWaitForever) == DexiStatusOk);
}

Desktop* desktop_alloc() {
    // Service state lives on the device heap, as every firmware allocation should: the service never
    // ends, and what it holds goes with the machine.
    auto* desktop = new (calloc(1, sizeof(Desktop))) Desktop{};
    desktop->event_loop = dexi_event_loop_alloc();
    // Starts full, which means no end is waiting to be handled. Taking the single token makes the
    // loop's Out event ready, and giving it back clears that.
    desktop->exit_semaphore = dexi_semaphore_alloc(1, 1);
    desktop->input_queue = dexi_message_queue_alloc(kInputQueueSize, sizeof(uint8_t));
    desktop->start_queue = dexi_message_queue_alloc(kStartQueueSize, sizeof(DesktopStartRequest*));
    desktop->switch_timer = dexi_event_loop_timer_alloc(desktop->event_loop, on_switch_timer, DexiEventLoopTimerTypeOnce, desktop);
    desktop->start_timer = dexi_event_loop_timer_alloc(desktop->event_loop, on_start_timer, DexiEventLoopTimerTypeOnce, desktop);
    desktop->error_message = dexi_string_alloc();
    desktop->current_request = {dexi_string_alloc(), dexi_string_alloc()};
    desktop->switch_pos = InputSwitchPositionMAX;
    desktop->switch_direction = DesktopSwitchDirectionUp;
    desktop->loader = static_cast<Loader*>(dexi_record_open(RECORD_LOADER));
    desktop->overlay = desktop_overlay_alloc(static_cast<Gui*>(dexi_record_open(RECORD_GUI)));
    return desktop;
}

}  // namespace

int32_t desktop_srv(void*) {
    Desktop* desktop = desktop_alloc();
    DexiEventLoop* loop = desktop->event_loop;
    dexi_event_loop_subscribe_message_queue(loop, desktop->input_queue, DexiEventLoopEventIn, on_input_queue, desktop);
    dexi_event_loop_subscribe_message_queue(loop, desktop->start_queue, DexiEventLoopEventIn, on_start_queue, desktop);
    dexi_event_loop_subscribe_semaphore(loop, desktop->exit_semaphore, DexiEventLoopEventOut, on_application_ended, desktop);
    // Subscribed before the power-on screen is started, so that its end cannot be missed.
    dexi_pubsub_subscribe(loader_get_pubsub(desktop->loader), on_loader_event, desktop);

    set_request(&desktop->current_request, "power_on", nullptr);
    // With the loader locked, "power_on" stays in current_request and its turn can come when an
    // application ends.
    if (!loader_is_locked(desktop->loader)) replace_application(desktop);

    auto* input = static_cast<Input*>(dexi_record_open(RECORD_INPUT));
    dexi_state_subscribe(input_get_switch_pos(input), on_switch_position, desktop);
    // Published after the queues and subscriptions are set up, so whoever opens the record can
    // send requests straight away.
    dexi_record_create(RECORD_DESKTOP, desktop);
    dexi_event_loop_run(loop);
    return 0;
}

bool desktop_replace_current_app(Desktop* desktop, const char* name, const char* args) {
    dexi_check(desktop != nullptr && name != nullptr);
    auto* request = static_cast<DesktopStartRequest*>(malloc(sizeof(DesktopStartRequest)));
    request->name = dexi_string_alloc_set_str(name);
    request->args = dexi_string_alloc_set_str(args != nullptr ? args : "");
    // Must not wait: the desktop thread calls this too, from on_switch_timer and
    // start_current_request, and it is the thread that empties the queue. On a full queue the
    // request still belongs to this function and is freed here.
    if (dexi_message_queue_put(desktop->start_queue, &request, 0) != DexiStatusOk) {
        dexi_string_free(request->name);
        dexi_string_free(request->args);
        free(request);
        return false;
    }
    return true;
}

// Affects later switch movements. Positions already queued, a running debounce timer and explicit
// start requests still go through while pinned.
void desktop_pin_current_app(Desktop* desktop, bool pin) {
    dexi_check(desktop != nullptr);
    desktop->pin_current_app = pin;
}
