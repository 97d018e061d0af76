// The settings frame: loop, queues and windows; see settings_frame.h. The widgets are built and
// freed under the GUI lock; the scenes' widgets live in the two windows.
#include "settings_helpers/settings_frame.h"

#include <cstdlib>
#include <initializer_list>

#include "dexi/core/check.h"
#include "dexi/core/log.h"
#include "dexi/core/record.h"
#include "dexi/core/thread.h"
#include "toolkit/label.h"

namespace {

// Runs an application's scenes on an event loop between a front window and a back window under a
// navigation bar. Key presses caught in the GUI thread, events sent by `settings_frame_send_event`
// and signals from other threads do not call the scenes directly: they go through two queues that
// the loop empties into the scene manager. The handlers drop what arrives once the frame has been
// left or its scenes are gone. Allocate, run and free belong to one thread, because the signal
// callback is set and cleared on the current thread.
constexpr const char* kTag = "SettingsFrame";
constexpr const char* kHeaderText = "SETTINGS";
constexpr int32_t kNavBarHeight = 16;
constexpr int32_t kNavBarPadding = 2;
constexpr uint32_t kPathScrollMs = 4000;  // a path too long for the bar goes round in this time

// GUI thread, GUI lock held: short Back presses are the frame's, everything else goes on to the
// scene's widgets. Never waits.
bool on_input(const InputEvent* event, void* context) {
    auto* frame = static_cast<SettingsFrame*>(context);
    // Start counts as OK, and both are taken only while forwarding is on; otherwise they go on to
    // the scene's widgets.
    const bool ok = frame->forward_ok && (event->key == InputKeyOk || event->key == InputKeyStart);
    if ((event->key != InputKeyBack && !ok) || event->type != InputTypeShort) return false;
    // With a full queue the press is logged and lost, yet still reported as handled, so it does
    // not reach the widgets instead.
    if (dexi_message_queue_put(frame->input_queue, event, 0) != DexiStatusOk) DEXI_LOG_E(kTag, "Input queue full");
    return true;
}

void on_input_queue(DexiMessageQueue* queue, void* context) {
    auto* frame = static_cast<SettingsFrame*>(context);
    InputEvent event{};
    // The message is taken out before the other conditions are tested, so presses that come after
    // leaving are thrown away and do not stay in the queue.
    if (dexi_message_queue_get(queue, &event, 0) != DexiStatusOk || frame->left || !frame->scenes) return;
    // `on_input` queues nothing but Back, OK and Start, so a key other than Back means OK here.
    if (event.key != InputKeyBack) {
        scene_manager_handle_custom_event(frame->scenes, kSettingsFrameEventOk);
    } else if (!scene_manager_handle_back_event(frame->scenes)) {
        // No scene took the Back press, so it leads out of the application.
        settings_frame_leave(frame);
    }
}

void on_event_queue(DexiMessageQueue* queue, void* context) {
    auto* frame = static_cast<SettingsFrame*>(context);
    uint32_t event = 0;
    if (dexi_message_queue_get(queue, &event, 0) != DexiStatusOk || frame->left || !frame->scenes) return;
    scene_manager_handle_custom_event(frame->scenes, event);
}

// Carries the same guard as the queue handlers: a tick must not reach scenes that are gone or an
// application that has been left.
void on_tick(void* context) {
    auto* frame = static_cast<SettingsFrame*>(context);
    if (!frame->left && frame->scenes) scene_manager_handle_custom_event(frame->scenes, kSettingsFrameEventTick);
}

// In the thread of whoever signals; only the loop and the queue are touched.
bool on_signal(uint32_t signal, void*, void* context) {
    auto* frame = static_cast<SettingsFrame*>(context);
    if (signal == DexiSignalExit) {
        // Makes `settings_frame_run` return; the widgets and scenes stay until the frame is freed.
        dexi_event_loop_stop(frame->loop);
        return true;
    }
    if (signal == DexiSignalAboutToExit) {
        // Passed on through the queue, so the scenes hear of it in the loop and not in the
        // signalling thread.
        settings_frame_send_event(frame, kSettingsFrameEventAboutToExit);
        return true;
    }
    return false;
}

// With no background, border or scrollbar, the window shows nothing but its children.
Widget* transparent_window(Widget* parent) {
    Widget* window = widget_alloc(parent);
    TkObject* object = widget_get_object(window);
    tk_object_set_style_number(object, TkStyleBackgroundOpacity, 0);
    tk_object_set_style_number(object, TkStyleBorderWidth, 0);
    tk_object_set_scrollbar_mode(object, TkScrollbarOff);
    return window;
}

// A deep path ("SYSTEM > POWER > SHUT DOWN") is wider than the room left of the status icons: the
// bar takes the column's width and its breadcrumbs (its third part, after the image and the
// header) the rest of the row, scrolling round what does not fit.
void keep_path_beside_status_icons(Widget* bar) {
    TkObject* object = widget_get_object(bar);
    tk_object_set_width(object, tk_percent(100));
    // Relies on the order of the bar's children: image 0, header 1, breadcrumbs 2. A change to
    // that order has to be followed here.
    TkObject* breadcrumbs = tk_object_get_child(object, 2);
    // A base width of 1 with a grow factor of 1 makes the label's width come from the free space
    // and not from its text; a text wider than that then scrolls.
    tk_object_set_width(breadcrumbs, 1);
    tk_object_set_style_number(breadcrumbs, TkStyleFlexGrow, 1);
    tk_object_set_style_number(breadcrumbs, TkStyleAnimationTime, int32_t(kPathScrollMs));
    tk_label_set_long_mode(breadcrumbs, TkLabelLongScrollCircular);
}

// Call with the GUI lock held and both queues in place: presses can come in as soon as the input
// callback is added.
void build_widgets(SettingsFrame* frame, const char* location) {
    GuiLayer* layer = gui_get_layer(frame->gui, GuiLayerIdMain);
    gui_layer_add_input_callback(layer, on_input, frame);
    frame->front_window = transparent_window(gui_layer_get_root_widget(layer, GuiDisplayIdFront));
    tk_object_set_size(widget_get_object(frame->front_window), kGuiFrontWidth, kGuiFrontHeight);

    frame->back_column = transparent_window(gui_layer_get_root_widget(layer, GuiDisplayIdBack));
    TkObject* column = widget_get_object(frame->back_column);
    tk_object_set_size(column, tk_percent(100), tk_percent(100));
    // The column stacks the bar, with its fixed height of 16, above the back window, which grows
    // into the remaining height.
    tk_object_set_style_number(column, TkStyleLayout, TkLayoutFlex);
    tk_object_set_style_number(column, TkStyleFlexFlow, TkFlexFlowColumn);
    frame->nav_bar = nav_bar_alloc(frame->back_column);
    nav_bar_set_header_image(frame->nav_bar, kSettingsNavBarImage);
    nav_bar_set_header_text(frame->nav_bar, kHeaderText);
    Widget* bar = nav_bar_get_base(frame->nav_bar);
    widget_set_height(bar, kNavBarHeight);
    widget_set_padding(bar, kNavBarPadding, kNavBarPadding, 0, 0);
    keep_path_beside_status_icons(bar);
    // Without a location the bar shows the header alone.
    if (location != nullptr) nav_bar_push_location(frame->nav_bar, location);
    frame->back_window = transparent_window(frame->back_column);
    TkObject* window = widget_get_object(frame->back_window);
    tk_object_set_width(window, tk_percent(100));
    tk_object_set_style_number(window, TkStyleFlexGrow, 1);
}

}  // namespace

SettingsFrame* settings_frame_alloc(const SettingsFrameConfig* config) {
    // Location and context are not checked here; a null location is handled when the bar is built.
    dexi_check(config && config->appid && config->scenes && config->queue_depth > 0);
    // Zeroed memory matters: `left` and `forward_ok` start out false, and `scenes` is null until
    // its manager exists.
    auto* frame = static_cast<SettingsFrame*>(calloc(1, sizeof(SettingsFrame)));
    // The pointer is kept, not copied, and is used again on leaving, so the text has to outlive
    // the frame.
    frame->appid = config->appid;
    frame->gui = static_cast<Gui*>(dexi_record_open(RECORD_GUI));
    frame->desktop = static_cast<Desktop*>(dexi_record_open(RECORD_DESKTOP));
    frame->loop = dexi_event_loop_alloc();
    frame->input_queue = dexi_message_queue_alloc(config->queue_depth, sizeof(InputEvent));
    frame->event_queue = dexi_message_queue_alloc(config->queue_depth, sizeof(uint32_t));
    dexi_event_loop_subscribe_message_queue(frame->loop, frame->input_queue, DexiEventLoopEventIn, on_input_queue, frame);
    dexi_event_loop_subscribe_message_queue(frame->loop, frame->event_queue, DexiEventLoopEventIn, on_event_queue, frame);
    frame->tick_timer = dexi_event_loop_timer_alloc(frame->loop, on_tick, DexiEventLoopTimerTypePeriodic, frame);
    frame->scenes = scene_manager_alloc(config->scenes, config->scene_count, config->context);
    dexi_thread_set_signal_callback(dexi_thread_get_current(), on_signal, frame);
    gui_lock(frame->gui);
    // Comes last because it opens the way for input, which needs the queue created above.
    build_widgets(frame, config->location);
    gui_unlock(frame->gui);
    return frame;
}

// May be called ahead of `settings_frame_free`: the cleared pointer turns a second call into
// nothing and makes the handlers drop further events.
void settings_frame_end_scenes(SettingsFrame* frame) {
    if (frame->scenes == nullptr) return;
    scene_manager_free(frame->scenes);
    frame->scenes = nullptr;
}

void settings_frame_free(SettingsFrame* frame) {
    dexi_check(frame);
    settings_frame_end_scenes(frame);
    gui_lock(frame->gui);
    // Removed under the lock and before the queues are freed; otherwise a press could still be put
    // into a freed queue.
    gui_layer_remove_input_callback(gui_get_layer(frame->gui, GuiLayerIdMain), on_input);
    nav_bar_free(frame->nav_bar);
    // The back window is a child of this column and the scenes' back widgets sit inside it, so the
    // scenes have to be ended first.
    widget_free(frame->back_column);
    widget_free(frame->front_window);
    gui_unlock(frame->gui);
    // Cleared while the loop and the event queue still exist, since `on_signal` uses both.
    dexi_thread_set_signal_callback(dexi_thread_get_current(), nullptr, nullptr);
    dexi_event_loop_timer_free(frame->tick_timer);
    for (DexiMessageQueue* queue : {frame->input_queue, frame->event_queue}) {
        // Each queue leaves the loop before it is freed, and the loop itself goes after both, so
        // it never holds a subscription to a freed queue.
        dexi_event_loop_unsubscribe(frame->loop, queue);
        dexi_message_queue_free(queue);
    }
    dexi_event_loop_free(frame->loop);
    dexi_record_close(RECORD_DESKTOP);
    dexi_record_close(RECORD_GUI);
    free(frame);
}

void settings_frame_run(SettingsFrame* frame, uint32_t first_scene) {
    // The first scene is entered before the loop starts; events it sends wait in the queue until
    // then.
    scene_manager_next_scene(frame->scenes, first_scene);
    dexi_event_loop_run(frame->loop);
}

void settings_frame_send_event(SettingsFrame* frame, uint32_t event) {
    // Never waits, so signal handlers can use it too. If the queue is full the event is logged and
    // lost.
    if (dexi_message_queue_put(frame->event_queue, &event, 0) != DexiStatusOk) DEXI_LOG_E(kTag, "Event queue full");
}

void settings_frame_leave(SettingsFrame* frame) {
    // Set first, so that presses, events and ticks still on their way no longer reach the scenes.
    // The loop is not stopped here: it runs on until the exit signal arrives.
    frame->left = true;
    dexi_event_loop_timer_stop(frame->tick_timer);
    desktop_replace_current_app(frame->desktop, kSettingsMenuAppId, frame->appid);
}

void settings_frame_push_location(SettingsFrame* frame, const char* location) {
    gui_lock(frame->gui);
    nav_bar_push_location(frame->nav_bar, location);
    gui_unlock(frame->gui);
}

void settings_frame_pop_location(SettingsFrame* frame) {
    gui_lock(frame->gui);
    nav_bar_pop_location(frame->nav_bar);
    gui_unlock(frame->gui);
}

void settings_frame_set_nav_bar_visible(SettingsFrame* frame, bool visible) {
    gui_lock(frame->gui);
    widget_set_visible(nav_bar_get_base(frame->nav_bar), visible);
    gui_unlock(frame->gui);
}

// Affects short presses of OK and Start only; Back is the frame's in either case.
void settings_frame_forward_ok(SettingsFrame* frame, bool forward) {
    frame->forward_ok = forward;
}

void settings_frame_set_tick(SettingsFrame* frame, uint32_t period_ms) {
    // A period of 0 turns the ticks off; any other value starts them, and each one reaches the
    // current scene as kSettingsFrameEventTick.
    if (period_ms == 0) {
        dexi_event_loop_timer_stop(frame->tick_timer);
    } else {
        dexi_event_loop_timer_start(frame->tick_timer, period_ms);
    }
}
