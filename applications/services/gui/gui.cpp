// The GUI service thread: builds the toolkit and both displays, runs the toolkit's periodic
// handler on an 8 ms tick in device time, and routes the key events that the input service's
// thread copies into the GUI's queue. Both run with the GUI lock held.
#include "gui/gui.h"

#include <cstdlib>
#include <cstring>

#include "dexi/core/check.h"
#include "dexi/core/kernel.h"
#include "dexi/core/log.h"
#include "dexi/core/record.h"
#include "gui/gui_i.h"
#include "gui/widget.h"

namespace {

// Control starts in gui_srv, which has gui_alloc build everything, creates the record and then
// stays in the event loop. Two loop callbacks do the work: tick advances the toolkit clock and
// lets it render through flush to the display driver, and input_queue_ready drains key events into
// gui_route_input. The Gui struct is the shared state, guarded by one mutex that both callbacks
// take themselves. Events cross over from the publishing thread through the message queue.
constexpr const char* kTag = "Gui";

// Indexed by GuiDisplayId, so the order must follow that enumeration.
constexpr TkColorFormat kDisplayFormats[GuiDisplayIdMAX] = {TkColorFormatRgb888, TkColorFormatL8};

// The changed area is ignored because the driver takes whole frames: even a one-pixel change sends
// the full buffer.
void flush(TkDisplay* lv_display, const TkArea* area, uint8_t* buffer, void* context) {
    auto* display = static_cast<GuiDisplay*>(context);
    (void)area;
    // Direct mode: the toolkit draws straight into the one frame the display service takes.
    dexi_check(lv_display == display->lv_display && buffer == display->draw_buffer);
    gui_display_driver_draw(display, buffer);
}

void build_display(GuiDisplay* display, GuiDisplayId id) {
    TkCoord width = 0;
    TkCoord height = 0;
    // Opening the driver waits for the display service's record, so the size is asked for only
    // once that service is up.
    display->driver = gui_display_driver_open(id);
    gui_display_driver_size(id, &width, &height);
    TkColorFormat format = kDisplayFormats[id];
    uint32_t stride = uint32_t(width) * tk_color_format_bytes(format);
    display->id = id;
    // For the front display this is 72 * 3 = 216 bytes a row and 216 * 16 = 3456 bytes in all.
    display->draw_buffer_size = stride * uint32_t(height);
    display->draw_buffer = static_cast<uint8_t*>(calloc(1, display->draw_buffer_size));
    display->lv_display = tk_display_create(width, height, format, display->draw_buffer, stride);
    tk_display_set_flush_callback(display->lv_display, flush, display);
    display->theme = gui_theme_alloc(id);
    // The theme has to be in place before widgets are created, since its rules are applied at
    // creation.
    tk_display_set_theme(display->lv_display, gui_theme_get_toolkit_theme(display->theme));
}

TkObject* back_main_layer(TkDisplay* display) {
    // The rightmost columns of the back display stay outside the Main layer.
    TkObject* root = tk_object_create_plain(tk_display_get_screen(display));
    // With a back display 160 columns wide the layer gets 160 - 12 = 148.
    tk_object_set_size(root, display->width - TkCoord(kGuiBackMainLayerMargin), tk_percent(100));
    return root;
}

void build_layers(Gui* gui) {
    for(uint8_t d = 0; d < GuiDisplayIdMAX; d++) {
        TkDisplay* display = gui->displays[d].lv_display;
        // The entries must stand in GuiLayerId order, because the index becomes the layer number
        // and with it the input priority.
        TkObject* roots[GuiLayerIdMAX] = {
            tk_display_get_system_layer(display),
            tk_display_get_top_layer(display),
            d == GuiDisplayIdBack ? back_main_layer(display) : tk_display_get_screen(display),
            tk_display_get_bottom_layer(display),
        };
        for(uint8_t l = 0; l < GuiLayerIdMAX; l++) {
            dexi_check(gui->layers[l].root_objs[d] == nullptr);
            gui->layers[l].root_objs[d] = roots[l];
            tk_object_clear_flag(roots[l], TkFlagScrollable);
        }
    }
}

// The toolkit's lines under the service's tag, without their line end.
void toolkit_log_line(TkLogLevel level, const char* line) {
    static constexpr DexiLogLevel kLevels[] = {
        DexiLogLevelDebug,  // trace
        DexiLogLevelInfo,
        DexiLogLevelWarn,
        DexiLogLevelError,
        DexiLogLevelDebug,  // user
    };
    dexi_check(level < sizeof(kLevels) / sizeof(kLevels[0]));
    size_t length = strlen(line);
    while(length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) length--;
    dexi_log_print_format(kLevels[level], kTag, "%.*s", int(length), line);
}

void tick(void* context) {
    auto* gui = static_cast<Gui*>(context);
    // The time is read before waiting for the lock. A wait is therefore not lost: the next tick
    // measures from this value and includes it.
    uint32_t now = dexi_get_tick();
    gui_lock(gui);
    // Unsigned subtraction stays right when the counter wraps: from 0xFFFFFFFE to 3 it gives 5.
    tk_tick_increase(now - gui->last_tick_ms);
    gui->last_tick_ms = now;
    tk_handler();
    gui_unlock(gui);
}

// Runs in the input service's thread: hand the event to the GUI thread.
void input_event_received(const void* message, void* context) {
    auto* gui = static_cast<Gui*>(context);
    // With 16 events waiting, this blocks the publishing thread until the GUI thread drains the
    // queue. Draining needs the GUI lock, so a publisher must not hold it here.
    dexi_check(dexi_message_queue_put(gui->input_queue, message, DexiWaitForever) == DexiStatusOk);
}

void input_queue_ready(DexiMessageQueue* queue, void* context) {
    auto* gui = static_cast<Gui*>(context);
    // The lock is taken once for the whole batch. The zero timeout in the loop ends it as soon as
    // the queue is empty, instead of waiting with the lock held.
    gui_lock(gui);
    InputEvent event{};
    while(dexi_message_queue_get(queue, &event, 0) == DexiStatusOk) gui_route_input(gui, &event);
    gui_unlock(gui);
}

bool layer_widgets_take(GuiLayer* layer, const InputEvent* event) {
    bool consumed = false;
    for(uint8_t d = 0; d < GuiDisplayIdMAX; d++) {
        TkObject* root = layer->root_objs[d];
        for(uint32_t i = 0; i < tk_object_get_child_count(root); i++) {
            TkObject* child = tk_object_get_child(root, int32_t(i));
            // Other toolkit objects may sit under the same root, and the cast below is valid only
            // for widgets.
            if(!tk_object_is_a(child, &widget_lvgl_class)) continue;
            // The |= does not short-circuit, so widgets on both displays are still offered the
            // event after one has consumed it.
            consumed |= widget_input(reinterpret_cast<Widget*>(child), event);
        }
    }
    return consumed;
}

bool layer_callbacks_take(GuiLayer* layer, const InputEvent* event) {
    bool consumed = false;
    // Newest first; a callback may remove itself, so re-check the bound on every step.
    for(size_t i = layer->input_count; i > 0; i--) {
        if(i > layer->input_count) continue;
        // The item is copied before the call, since the callback may change the list or have it
        // reallocated. A callback added meanwhile lands at the end and is not reached in this
        // pass.
        GuiInputItem item = layer->input_list[i - 1];
        consumed |= item.callback(event, item.context);
    }
    return consumed;
}

}  // namespace

Gui* gui_alloc(void) {
    auto* gui = static_cast<Gui*>(calloc(1, sizeof(Gui)));
    gui->power = static_cast<Power*>(dexi_record_open(RECORD_POWER));
    gui->event_loop = dexi_event_loop_alloc();
    gui->input_queue = dexi_message_queue_alloc(kGuiInputQueueSize, sizeof(InputEvent));
    dexi_event_loop_subscribe_message_queue(gui->event_loop, gui->input_queue, DexiEventLoopEventIn,
                                            input_queue_ready, gui);
    gui->mutex = dexi_mutex_alloc(DexiMutexTypeNormal);
    gui->last_tick_ms = dexi_get_tick();
    dexi_event_loop_tick_set(gui->event_loop, kGuiTickMs, tick, gui);

    tk_init();
    tk_log_set_handler(toolkit_log_line);
    gui_files_install();
    for(uint8_t d = 0; d < GuiDisplayIdMAX; d++) build_display(&gui->displays[d], GuiDisplayId(d));
    build_layers(gui);
    auto* events = static_cast<DexiPubSub*>(dexi_record_open(RECORD_INPUT_EVENTS));
    dexi_pubsub_subscribe(events, input_event_received, gui);
    return gui;
}

int32_t gui_srv(void* context) {
    (void)context;
    Gui* gui = gui_alloc();
    // Created only after gui_alloc has finished, so whoever opens the record finds the displays
    // and layers complete.
    dexi_record_create(RECORD_GUI, gui);
    TkDisplay* front = gui->displays[GuiDisplayIdFront].lv_display;
    TkDisplay* back = gui->displays[GuiDisplayIdBack].lv_display;
    dexi_log_print_format(DexiLogLevelInfo, kTag, "Displays %ldx%ld and %ldx%ld ready", long(front->width),
                          long(front->height), long(back->width), long(back->height));
    dexi_event_loop_run(gui->event_loop);
    dexi_crash("Gui event loop ended");
}

// Within a layer, widgets go before callbacks, and a widget that consumes the event keeps that
// layer's callbacks from running. An event nobody takes is dropped, as input_queue_ready ignores
// the result.
bool gui_route_input(Gui* gui, const InputEvent* event) {
    for(uint8_t l = 0; l < GuiLayerIdMAX; l++) {
        GuiLayer* layer = &gui->layers[l];
        if(layer_widgets_take(layer, event)) return true;
        if(layer_callbacks_take(layer, event)) return true;
    }
    return false;
}

// Input callbacks already run under this lock, so they must not call it again.
void gui_lock(Gui* gui) {
    dexi_check(gui);
    dexi_check(dexi_mutex_acquire(gui->mutex, DexiWaitForever) == DexiStatusOk);
}

// After false the lock is not held, so the caller must neither touch toolkit objects nor call
// gui_unlock.
bool gui_lock_timeout(Gui* gui, uint32_t timeout_ms) {
    dexi_check(gui);
    return dexi_mutex_acquire(gui->mutex, timeout_ms) == DexiStatusOk;
}

void gui_unlock(Gui* gui) {
    dexi_check(gui);
    dexi_check(dexi_mutex_release(gui->mutex) == DexiStatusOk);
}

GuiLayer* gui_get_layer(Gui* gui, GuiLayerId layer_id) {
    dexi_check(gui && layer_id < GuiLayerIdMAX);
    return &gui->layers[layer_id];
}

// The roots are toolkit objects chosen by build_layers, not made by widget_alloc; the cast lets
// them serve as parents.
Widget* gui_layer_get_root_widget(GuiLayer* layer, GuiDisplayId display_id) {
    dexi_check(layer && display_id < GuiDisplayIdMAX);
    return reinterpret_cast<Widget*>(layer->root_objs[display_id]);
}

void gui_layer_add_input_callback(GuiLayer* layer, GuiInputCallback callback, void* context) {
    dexi_check(layer && callback);
    // Only the function is compared, so the same function with a different context is refused too.
    // Removal relies on this, as it searches by function alone.
    for(size_t i = 0; i < layer->input_count; i++) dexi_check(layer->input_list[i].callback != callback);
    auto* list = static_cast<GuiInputItem*>(calloc(layer->input_count + 1, sizeof(GuiInputItem)));
    // An empty layer may have a null list, which must not be passed to memcpy.
    if(layer->input_count) memcpy(list, layer->input_list, layer->input_count * sizeof(GuiInputItem));
    list[layer->input_count] = GuiInputItem{callback, context};
    free(layer->input_list);
    layer->input_list = list;
    layer->input_count++;
}

void gui_layer_remove_input_callback(GuiLayer* layer, GuiInputCallback callback) {
    dexi_check(layer);
    for(size_t i = 0; i < layer->input_count; i++) {
        if(layer->input_list[i].callback != callback) continue;
        // Closing the gap keeps the calling order: removing the first of three moves two items
        // down. The allocation is not shrunk; the next add replaces it with one of the exact size.
        memmove(layer->input_list + i, layer->input_list + i + 1,
                (layer->input_count - i - 1) * sizeof(GuiInputItem));
        layer->input_count--;
        return;
    }
}

// This is the buffer the toolkit draws into, not a copy, so hold the GUI lock while reading it.
const uint8_t* gui_display_get_frame_buffer(Gui* gui, GuiDisplayId display_id) {
    dexi_check(gui && display_id < GuiDisplayIdMAX);
    return gui->displays[display_id].draw_buffer;
}

TkDisplay* gui_display_get_toolkit_display(Gui* gui, GuiDisplayId display_id) {
    dexi_check(gui && display_id < GuiDisplayIdMAX);
    return gui->displays[display_id].lv_display;
}

GuiTheme* gui_get_theme(Gui* gui, GuiDisplayId display_id) {
    dexi_check(gui && display_id < GuiDisplayIdMAX);
    return gui->displays[display_id].theme;
}
