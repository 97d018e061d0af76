// The canvas application's thread. Drawings and clears arrive through the event queue from the
// web server thread, lifetimes end through event-loop timers, Back stops the loop from the GUI
// thread's input callback; everything else happens here, widget changes under the GUI lock.
//
// After the loop has stopped the thread keeps answering the queue (with false) until it could
// destroy "CANVAS", so a caller that holds the record is never left waiting.
#include "canvas/canvas_app.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "dexi/core/api_lock.h"
#include "dexi/core/check.h"
#include "dexi/core/event_loop.h"
#include "dexi/core/event_loop_timer.h"
#include "dexi/core/kernel.h"
#include "dexi/core/log.h"
#include "dexi/core/message_queue.h"
#include "dexi/core/record.h"
#include "dexi_hal/rtc.h"
#include "gui_modules/anim_player.h"
#include "gui_modules/display_mirror.h"
#include "gui_modules/image.h"
#include "gui_modules/label.h"
#include "loader/loader.h"

namespace {

// Keeps a list of widgets, found by element id, that belong to one program at a time. A request is
// copied into an event and queued by send, which blocks until finish_event has stored the result
// and released it; on_event passes it to handle_update or handle_clear in between. An update
// creates or reconfigures widgets and arms a timer for those with a lifetime, and the timer's
// expiry removes its widget. When the list is empty after such a change the loop stops, and
// canvas_app withdraws the record before it frees anything.
constexpr const char* kTag = "Canvas";
// With eight requests waiting, further callers block in send until a slot is free.
constexpr uint32_t kEventQueueDepth = 8;
// The longest single run of a loop timer; a longer lifetime re-arms for what remains.
constexpr uint64_t kTimerRunMaxMs = 0x7FFFFFFF;
constexpr uint32_t kRecordDestroyRetryMs = 1;
// The area the canvas draws in: the front display, and the back display's Main layer (left of
// the status bar).
constexpr int32_t kBackWidth = 160 - int32_t(kGuiBackMainLayerMargin);
constexpr int32_t kBackHeight = 80;

enum CanvasAppEventType : uint8_t {
    CanvasAppEventUpdate = 0,
    CanvasAppEventClear = 1,
};

// Copied by value through the queue, so its pointers must stay valid until finish_event has run.
struct CanvasAppQueueEvent {
    CanvasAppEventType type;
    DexiApiLock lock;
    // Points at a local variable of send, which lives only until the lock is released.
    bool* result;
    char* app_id;              // owned by the event; null: a clear of everything
    uint32_t priority;
    CanvasElements* elements;  // update: owned by the event
};

// Names the widget by its id, not by its index, because remove_widget_at moves entries within the
// list.
struct CanvasWidgetTimeoutContext {
    CanvasApp* canvas;
    char* id;
};

// `type` tells which union member is set. It stays as it was at creation: an update with another
// type is refused.
struct CanvasWidget {
    char* id;
    CanvasElementType type;
    GuiDisplayId display;
    union {
        Image* image;
        AnimPlayer* anim_player;
        Label* label;
        Countdown* countdown;
    };
    // Null while the element has no lifetime.
    DexiEventLoopTimer* timeout_timer;
    // Made with the first finite lifetime and kept until the widget is destroyed, even when the
    // timer is freed earlier.
    CanvasWidgetTimeoutContext* timeout_context;
    uint64_t lifetime_left_ms;  // beyond the timer's current run
};

}  // namespace

struct CanvasApp {
    DexiEventLoop* event_loop;
    DexiMessageQueue* event_queue;
    Gui* gui;
    GuiLayer* layer;
    // The first widget_count entries are in use, without gaps and in no particular order once one
    // has been removed.
    CanvasWidget* widgets[kCanvasElementsMax];
    size_t widget_count;
    DisplayMirror* display_mirror;
    Loader* loader;
    // The owner of the widgets shown; null until the first drawing.
    char* app_id;
    // Atomic because callers read it from their own threads. It goes from false to true once and
    // never back.
    std::atomic<bool> ended;
};

namespace {

struct Area {
    int32_t width;
    int32_t height;
};

Area display_area(GuiDisplayId display) {
    return display == GuiDisplayIdFront ? Area{int32_t(kGuiFrontWidth), int32_t(kGuiFrontHeight)}
                                        : Area{kBackWidth, kBackHeight};
}

// The vertical correction for text, negative being up. GuiFontBf7x10 moves 2 down when aligned to
// the bottom, 0 in the middle and 2 up at the top. Any font not listed crashes, so a request must
// be limited to these four before it gets here.
int32_t canvas_text_nudge_y(GuiFont font, uint8_t bits) {
    switch (font) {
    case GuiFontBf4x5:
    case GuiFontBf5x7CondensedNumerals:
    case GuiFontBf5x7:
        return (bits & AlignBitmaskBottom) ? 0 : (bits & AlignBitmaskVerCenter) ? -1 : -2;
    case GuiFontBf7x10:
        return (bits & AlignBitmaskBottom) ? 2 : (bits & AlignBitmaskVerCenter) ? 0 : -2;
    default:
        dexi_crash("Font not offered to the canvas");
    }
}

Widget* widget_base(const CanvasWidget* widget) {
    switch (widget->type) {
    case CanvasElementTypeImage: return image_get_base(widget->image);
    case CanvasElementTypeAnimPlayer: return anim_player_get_base(widget->anim_player);
    case CanvasElementTypeText: return label_get_base(widget->label);
    case CanvasElementTypeCountdown: return countdown_get_base(widget->countdown);
    }
    dexi_crash("Unknown canvas element type");
}

// GUI lock held.
void create_gui_object(CanvasApp* canvas, CanvasWidget* widget) {
    // Reads widget->display and widget->type, so both must be set before the call.
    Widget* root = gui_layer_get_root_widget(canvas->layer, widget->display);
    switch (widget->type) {
    case CanvasElementTypeImage: widget->image = image_alloc(root); return;
    case CanvasElementTypeAnimPlayer: widget->anim_player = anim_player_alloc(root); return;
    case CanvasElementTypeText: widget->label = label_alloc(root); return;
    case CanvasElementTypeCountdown: widget->countdown = countdown_alloc(root); return;
    }
    dexi_crash("Unknown canvas element type");
}

// GUI lock held.
void free_gui_object(CanvasWidget* widget) {
    switch (widget->type) {
    case CanvasElementTypeImage: image_free(widget->image); break;
    case CanvasElementTypeAnimPlayer: anim_player_free(widget->anim_player); break;
    case CanvasElementTypeText: label_free(widget->label); break;
    case CanvasElementTypeCountdown: countdown_free(widget->countdown); break;
    }
    // The union members share their storage, so this clears whichever pointer was set.
    widget->image = nullptr;
}

// Leaves timeout_context in place for a later timer of the same widget.
void free_timer(CanvasWidget* widget) {
    if (widget->timeout_timer != nullptr) dexi_event_loop_timer_free(widget->timeout_timer);
    widget->timeout_timer = nullptr;
}

// GUI lock held.
void destroy_widget(CanvasWidget* widget) {
    // The timer goes first because its callback works on timeout_context, which is freed below.
    free_timer(widget);
    free_gui_object(widget);
    if (widget->timeout_context != nullptr) {
        free(widget->timeout_context->id);
        free(widget->timeout_context);
    }
    free(widget->id);
    free(widget);
}

// Ids are unique in the list, as an update looks here before it adds. The index holds only until
// the next removal.
int find_widget(const CanvasApp* canvas, const char* id) {
    for (size_t i = 0; i < canvas->widget_count; i++) {
        if (strcmp(canvas->widgets[i]->id, id) == 0) return int(i);
    }
    return -1;
}

// Fills the gap with the last entry: removing index 1 of four moves entry 3 to index 1 and leaves
// three. Takes the GUI lock itself.
void remove_widget_at(CanvasApp* canvas, size_t index) {
    gui_lock(canvas->gui);
    destroy_widget(canvas->widgets[index]);
    gui_unlock(canvas->gui);
    canvas->widgets[index] = canvas->widgets[--canvas->widget_count];
}

void destroy_all_widgets(CanvasApp* canvas) {
    gui_lock(canvas->gui);
    for (size_t i = 0; i < canvas->widget_count; i++) destroy_widget(canvas->widgets[i]);
    gui_unlock(canvas->gui);
    canvas->widget_count = 0;
}

// The mirror is visible exactly while no widget is on the back display, so this has to follow
// every change to the list or to a widget's display.
void canvas_check_back_screen_empty(CanvasApp* canvas) {
    bool back_empty = true;
    for (size_t i = 0; i < canvas->widget_count; i++) back_empty &= canvas->widgets[i]->display != GuiDisplayIdBack;
    gui_lock(canvas->gui);
    widget_set_visible(display_mirror_get_base(canvas->display_mirror), back_empty);
    gui_unlock(canvas->gui);
}

void stop_when_empty(CanvasApp* canvas) {
    if (canvas->widget_count == 0) dexi_event_loop_stop(canvas->event_loop);
}

// Splits a lifetime that one timer run cannot hold. 5,000,000,000 ms starts a run of 2,147,483,647
// and keeps 2,852,516,353; the next expiry leaves 705,032,706 for a third and last run. Not for
// kUnlimited, which would be taken as a number.
void arm_timer(CanvasWidget* widget, uint64_t lifetime_ms) {
    const uint64_t run = lifetime_ms < kTimerRunMaxMs ? lifetime_ms : kTimerRunMaxMs;
    widget->lifetime_left_ms = lifetime_ms - run;
    dexi_event_loop_timer_start(widget->timeout_timer, uint32_t(run));
}

void canvas_element_timeout(void* context) {
    auto* timeout = static_cast<CanvasWidgetTimeoutContext*>(context);
    CanvasApp* canvas = timeout->canvas;
    const int index = find_widget(canvas, timeout->id);
    // Holds because destroy_widget frees the timer together with its widget.
    dexi_check(index >= 0);
    CanvasWidget* widget = canvas->widgets[index];
    // Only one run has ended, not the lifetime: the one-shot timer is started again for the rest.
    if (widget->lifetime_left_ms > 0) {
        arm_timer(widget, widget->lifetime_left_ms);
        return;
    }
    // Frees `timeout` and its id along with the widget, so only `canvas` may be used from here on.
    remove_widget_at(canvas, size_t(index));
    canvas_check_back_screen_empty(canvas);
    stop_when_empty(canvas);
}

// The element's lifetime in milliseconds; kUnlimited when it has none.
constexpr uint64_t kUnlimited = UINT64_MAX;

// `timeout` wins when both fields are set. 0 means the element has already expired.
// `display_until` is turned into a duration once, at the time of drawing, so setting the clock
// later does not move the end.
uint64_t lifetime_ms(const CanvasElement& element) {
    // Widened before multiplying: 4,294,968 s is 4,294,968,000 ms, which 32 bits would cut down to
    // 704.
    if (element.timeout != 0) return uint64_t(element.timeout) * 1000;
    if (element.display_until <= 0) return kUnlimited;
    // Signed, so a moment in the past gives a negative number instead of a huge one.
    const int64_t left = element.display_until - int64_t(dexi_hal_rtc_get_timestamp());
    return left > 0 ? uint64_t(left) * 1000 : 0;
}

// GUI lock held.
void configure(CanvasWidget* widget, const CanvasElement& element) {
    // An update sets every property of its type again, so nothing of the previous drawing lingers.
    Widget* base = widget_base(widget);
    switch (element.type) {
    case CanvasElementTypeImage:
        image_set_source_no_cache(widget->image, element.file_path);
        break;
    case CanvasElementTypeAnimPlayer:
        // Without a usable source the section is left alone. The update still counts as applied,
        // as nothing is reported from here.
        if (anim_player_set_source(widget->anim_player, element.file_path)) {
            anim_player_set_section(widget->anim_player, element.flags, element.section);
        }
        break;
    case CanvasElementTypeText:
        label_set_text(widget->label, element.text);
        label_set_font(widget->label, element.font);
        label_set_text_color(widget->label, element.color);
        if (element.width != 0) {
            widget_set_width(base, int32_t(element.width));
        } else {
            widget_set_width_content(base);
        }
        // The duration is worked out from the label, so text, font and width are set before this.
        if (element.scroll_rate != 0) {
            label_set_long_content_mode(widget->label, LabelLongContentModeScrollCircular,
                                        label_calculate_scroll_duration(widget->label, element.scroll_rate));
        } else {
            // Ends the scrolling an earlier drawing of the same id may have started.
            label_set_long_content_mode(widget->label, LabelLongContentModeClip, 0);
        }
        break;
    case CanvasElementTypeCountdown:
        countdown_set_text_color(widget->countdown, element.color);
        countdown_begin(widget->countdown, uint64_t(element.timestamp), element.direction, element.hours);
        break;
    }
}

// GUI lock held. The element's (x, y) is its anchor point in the area it is drawn in.
void place(CanvasWidget* widget, const CanvasElement& element) {
    // Turns a position counted from the area's top left into the offset widget_set_pos takes from
    // the aligned point. On the 72 by 16 front, (36, 8) with AlignCenter becomes (0, 0), and (72,
    // 16) with AlignBottomRight becomes (0, 0) too.
    const Area area = display_area(element.display);
    const uint8_t bits = widget_align_to_bitmask(element.align);
    int32_t x = element.x;
    int32_t y = element.y;
    if (bits & AlignBitmaskHorCenter) x -= area.width / 2;
    if (bits & AlignBitmaskRight) x -= area.width;
    if (bits & AlignBitmaskVerCenter) y -= area.height / 2;
    if (bits & AlignBitmaskBottom) y -= area.height;
    if (element.type == CanvasElementTypeText) y += canvas_text_nudge_y(element.font, bits);
    Widget* base = widget_base(widget);
    widget_set_align(base, element.align);
    widget_set_pos(base, x, y);
}

// Refusals come before any change, so an element that fails leaves its widget and the running
// timer as they were. True also for an expired element, which shows nothing.
bool canvas_element_update(CanvasApp* canvas, const CanvasElement& element) {
    int index = find_widget(canvas, element.id);
    CanvasWidget* widget = index >= 0 ? canvas->widgets[index] : nullptr;
    if (widget != nullptr && widget->type != element.type) {
        DEXI_LOG_W(kTag, "Element \"%s\" cannot change its type", element.id);
        return false;
    }
    const uint64_t lifetime = lifetime_ms(element);
    // Removes the widget if there is one. An unknown id is simply skipped, and so needs no room on
    // a full canvas.
    if (lifetime == 0) {
        if (widget != nullptr) remove_widget_at(canvas, size_t(index));
        return true;
    }
    // The limit concerns new ids only; a full canvas still accepts updates of what it shows.
    if (widget == nullptr && canvas->widget_count == kCanvasElementsMax) {
        DEXI_LOG_W(kTag, "The canvas holds %u elements already", unsigned(kCanvasElementsMax));
        return false;
    }
    gui_lock(canvas->gui);
    if (widget != nullptr && widget->display != element.display) {
        // Made again on the display it moves to.
        free_gui_object(widget);
        // Set before the object is made, as create_gui_object picks the parent by it. Id, timer
        // and context carry over.
        widget->display = element.display;
        create_gui_object(canvas, widget);
    }
    if (widget == nullptr) {
        // Zeroed, so the timer and its context start as null.
        widget = static_cast<CanvasWidget*>(calloc(1, sizeof(CanvasWidget)));
        widget->id = strdup(element.id);
        widget->type = element.type;
        widget->display = element.display;
        create_gui_object(canvas, widget);
        canvas->widgets[canvas->widget_count++] = widget;
    }
    configure(widget, element);
    place(widget, element);
    gui_unlock(canvas->gui);

    if ((lifetime != kUnlimited || widget->timeout_timer != nullptr) && widget->timeout_context == nullptr) {
        widget->timeout_context = static_cast<CanvasWidgetTimeoutContext*>(malloc(sizeof(CanvasWidgetTimeoutContext)));
        *widget->timeout_context = {canvas, strdup(element.id)};
    }
    if (lifetime != kUnlimited) {
        // A later drawing of the same id reuses the timer and starts its lifetime anew.
        if (widget->timeout_timer == nullptr) {
            widget->timeout_timer = dexi_event_loop_timer_alloc(canvas->event_loop, canvas_element_timeout,
                                                                DexiEventLoopTimerTypeOnce, widget->timeout_context);
        }
        arm_timer(widget, lifetime);
    } else {
        // The element no longer has a lifetime; a timer left running would still remove it.
        free_timer(widget);
        widget->lifetime_left_ms = 0;
    }
    return true;
}

// `app_id` must not be canvas->app_id itself, which is freed before the copy is made.
void set_owner(CanvasApp* canvas, const char* app_id) {
    free(canvas->app_id);
    canvas->app_id = strdup(app_id);
}

bool handle_update(CanvasApp* canvas, CanvasAppQueueEvent* event) {
    if (canvas->app_id == nullptr) {
        set_owner(canvas, event->app_id);
    } else if (strcmp(canvas->app_id, event->app_id) != 0) {
        // Another program takes over the whole canvas; widgets of two owners are never mixed.
        destroy_all_widgets(canvas);
        set_owner(canvas, event->app_id);
    }
    // The latest request decides the priority, even when one of its elements is refused below.
    loader_set_priority(canvas->loader, event->priority);
    bool applied = true;
    // Stops at the first refusal. Earlier elements stay, later ones are not tried.
    for (size_t i = 0; i < event->elements->count && applied; i++) {
        applied = canvas_element_update(canvas, event->elements->items[i]);
    }
    // Both calls are needed after a refusal too, as earlier elements may have been changed or
    // removed.
    canvas_check_back_screen_empty(canvas);
    stop_when_empty(canvas);
    return applied;
}

bool handle_clear(CanvasApp* canvas, CanvasAppQueueEvent* event) {
    // Refused only when both names are known and differ; before the first drawing there is no
    // owner, and any program may clear.
    if (event->app_id != nullptr && canvas->app_id != nullptr && strcmp(event->app_id, canvas->app_id) != 0) {
        return false;
    }
    destroy_all_widgets(canvas);
    canvas_check_back_screen_empty(canvas);
    dexi_event_loop_stop(canvas->event_loop);
    // Done before the answer goes out, so the caller finds the priority reset when its call
    // returns.
    loader_set_priority(canvas->loader, 0);
    return true;
}

// For a clear the elements are null, which canvas_elements_free accepts.
void finish_event(CanvasAppQueueEvent* event, bool result) {
    canvas_elements_free(event->elements);
    free(event->app_id);
    *event->result = result;
    // Last, because it wakes the sender: `result` goes out of scope there and the lock is freed.
    dexi_api_lock_unlock(event->lock);
}

void on_event(DexiMessageQueue* queue, void* context) {
    auto* canvas = static_cast<CanvasApp*>(context);
    CanvasAppQueueEvent event;
    dexi_check(dexi_message_queue_get(queue, &event, 0) == DexiStatusOk);
    bool result = false;
    if (canvas->ended) {
        result = false;
    } else if (event.type == CanvasAppEventUpdate) {
        result = handle_update(canvas, &event);
    } else {
        dexi_check(event.type == CanvasAppEventClear);
        result = handle_clear(canvas, &event);
    }
    finish_event(&event, result);
}

// Requests that came after the loop stopped: answered at once, nothing done.
void refuse_waiting_events(CanvasApp* canvas) {
    CanvasAppQueueEvent event;
    while (dexi_message_queue_get(canvas->event_queue, &event, 0) == DexiStatusOk) finish_event(&event, false);
}

// GUI thread, GUI lock held.
bool on_input(const InputEvent* event, void* context) {
    auto* canvas = static_cast<CanvasApp*>(context);
    // Only stops the loop. The widgets are left to the application's thread, which frees them
    // after the loop returns.
    if (event->key == InputKeyBack && event->type == InputTypeShort) dexi_event_loop_stop(canvas->event_loop);
    // Leaves the key to others, Back included.
    return false;
}

CanvasApp* canvas_app_alloc() {
    // Built in zeroed memory from calloc, which is why canvas_app_free calls the destructor by
    // hand and then free instead of delete.
    auto* canvas = new (calloc(1, sizeof(CanvasApp))) CanvasApp{};
    canvas->event_loop = dexi_event_loop_alloc();
    canvas->event_queue = dexi_message_queue_alloc(kEventQueueDepth, sizeof(CanvasAppQueueEvent));
    dexi_event_loop_subscribe_message_queue(canvas->event_loop, canvas->event_queue, DexiEventLoopEventIn, on_event,
                                            canvas);
    canvas->gui = static_cast<Gui*>(dexi_record_open(RECORD_GUI));
    canvas->loader = static_cast<Loader*>(dexi_record_open(RECORD_LOADER));
    canvas->layer = gui_get_layer(canvas->gui, GuiLayerIdMain);
    gui_lock(canvas->gui);
    // on_input uses the event loop, so it is added only once that exists.
    gui_layer_add_input_callback(canvas->layer, on_input, canvas);
    canvas->display_mirror = display_mirror_alloc(gui_layer_get_root_widget(canvas->layer, GuiDisplayIdBack));
    gui_unlock(canvas->gui);
    loader_set_priority(canvas->loader, 0);
    return canvas;
}

void canvas_app_free(CanvasApp* canvas) {
    // Comes before the loop is freed, since the widgets' timers were allocated on it.
    destroy_all_widgets(canvas);
    gui_lock(canvas->gui);
    gui_layer_remove_input_callback(canvas->layer, on_input);
    display_mirror_free(canvas->display_mirror);
    gui_unlock(canvas->gui);
    dexi_record_close(RECORD_LOADER);
    dexi_record_close(RECORD_GUI);
    dexi_event_loop_unsubscribe(canvas->event_loop, canvas->event_queue);
    refuse_waiting_events(canvas);
    dexi_message_queue_free(canvas->event_queue);
    dexi_event_loop_free(canvas->event_loop);
    free(canvas->app_id);
    canvas->~CanvasApp();
    free(canvas);
}

// Blocks until the application's thread has answered. Never call it from that thread, which would
// wait for itself.
bool send(CanvasApp* canvas, CanvasAppQueueEvent* event) {
    bool result = false;
    event->result = &result;
    event->lock = dexi_api_lock_alloc_locked();
    dexi_check(dexi_message_queue_put(canvas->event_queue, event, DexiWaitForever) == DexiStatusOk);
    dexi_api_lock_wait_unlock_and_free(event->lock);
    return result;
}

}  // namespace

int32_t canvas_app(void*) {
    CanvasApp* canvas = canvas_app_alloc();
    // Published only when complete, as other threads may use the canvas from this point.
    dexi_record_create(RECORD_CANVAS, canvas);
    DEXI_LOG_I(kTag, "Canvas started");
    dexi_event_loop_run(canvas->event_loop);
    canvas->ended = true;
    // A caller holding the record may have posted: answer it, so it lets go.
    for (;;) {
        refuse_waiting_events(canvas);
        // Fails while someone holds the record. Trying again, instead of blocking, lets this
        // thread answer a holder that is waiting in send.
        if (dexi_record_destroy(RECORD_CANVAS)) break;
        dexi_delay_ms(kRecordDestroyRetryMs);
    }
    canvas_app_free(canvas);
    DEXI_LOG_I(kTag, "Canvas ended");
    return 0;
}

bool canvas_show_elements(CanvasApp* canvas, const char* app_id, uint32_t priority, const CanvasElements* elements) {
    dexi_check(canvas != nullptr && app_id != nullptr && elements != nullptr);
    // A shortcut only. A request that passes here just before `ended` is set is still queued, and
    // refuse_waiting_events answers it.
    if (canvas->ended) return false;
    CanvasAppQueueEvent event{};
    event.type = CanvasAppEventUpdate;
    event.app_id = strdup(app_id);
    event.priority = priority;
    // The event needs copies of its own, as finish_event frees them.
    event.elements = canvas_elements_copy(elements);
    return send(canvas, &event);
}

bool canvas_delete_elements(CanvasApp* canvas, const char* app_id) {
    dexi_check(canvas != nullptr);
    if (canvas->ended) return false;
    CanvasAppQueueEvent event{};
    event.type = CanvasAppEventClear;
    // Null is passed on as null, which handle_clear takes as a clear by anyone.
    event.app_id = app_id != nullptr ? strdup(app_id) : nullptr;
    return send(canvas, &event);
}

bool canvas_has_ended(CanvasApp* canvas) {
    dexi_check(canvas != nullptr);
    return canvas->ended;
}
