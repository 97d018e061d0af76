// Input Test: the GUI thread hands every key event to the application's queue without waiting;
// the application's thread writes them into the two labels.
#include "input_test/input_test_app.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "desktop/desktop.h"
#include "dexi/core/event_loop.h"
#include "dexi/core/log.h"
#include "dexi/core/message_queue.h"
#include "dexi/core/record.h"
#include "dexi/core/thread.h"
#include "gui/gui.h"
#include "gui_modules/label.h"

namespace {

// Shows key events by passing them through a queue between two threads. on_input copies each event
// into the queue and on_queue drains it on the application's thread, numbering each event, keeping
// a short history and rewriting both labels. input_test_app builds the shared InputTest, runs the
// loop until on_signal stops it, then detaches the callbacks before freeing what they use. The
// history and the counter belong to the application's thread alone; only the labels need the GUI
// lock.
constexpr const char* kTag = "InputTest";
constexpr uint32_t kQueueSize = 16;
constexpr size_t kHistory = 5;
constexpr Color kWhite{0xFF, 0xFF, 0xFF, 0xFF};

struct InputTest {
    Gui* gui;
    Desktop* desktop;
    DexiEventLoop* loop;
    DexiMessageQueue* queue;
    Label* front;
    Label* back;
    // Newest first; entries not yet filled are empty strings.
    std::string lines[kHistory];
    // Counts events taken from the queue, so one dropped on a full queue leaves no gap in the
    // numbers.
    uint32_t count;
};

// GUI thread, GUI lock held: every key is the application's.
bool on_input(const InputEvent* event, void* context) {
    // Must not wait for space: this thread holds the GUI lock, and on_queue needs that lock before
    // it can go on emptying the queue.
    if (dexi_message_queue_put(static_cast<InputTest*>(context)->queue, event, 0) != DexiStatusOk) {
        DEXI_LOG_W(kTag, "Queue full");
    }
    return true;
}

// "InputKeyOk" as "Ok", "InputTypeShort" as "Short".
const char* without_prefix(const char* name, const char* prefix) {
    const size_t length = std::strlen(prefix);
    return std::strncmp(name, prefix, length) == 0 ? name + length : name;
}

void on_queue(DexiMessageQueue* queue, void* context) {
    auto* app = static_cast<InputTest*>(context);
    InputEvent event{};
    while (dexi_message_queue_get(queue, &event, 0) == DexiStatusOk) {
        // Not shown as a line. The loop keeps running after the request; what stops it is the exit
        // signal.
        if (event.key == InputKeyBack && event.type == InputTypeLong) {
            desktop_replace_current_app(app->desktop, "debug_app_list", nullptr);
            continue;
        }
        char line[48];
        // The third event, a short press of Ok, reads "3 Ok Short". Longer text is cut to the
        // buffer.
        std::snprintf(line, sizeof(line), "%lu %s %s", static_cast<unsigned long>(++app->count),
                      without_prefix(input_get_key_name(event.key), "InputKey"),
                      without_prefix(input_get_type_name(event.type), "InputType"));
        // Runs from the oldest entry down; the other direction would copy lines[0] into every
        // entry.
        for (size_t i = kHistory - 1; i > 0; --i) app->lines[i] = app->lines[i - 1];
        app->lines[0] = line;
        std::string history;
        for (const std::string& kept : app->lines) {
            if (!kept.empty()) history += kept + "\n";
        }
        gui_lock(app->gui);
        label_set_text(app->front, line);
        label_set_text(app->back, history.c_str());
        gui_unlock(app->gui);
    }
}

bool on_signal(uint32_t signal, void*, void* context) {
    if (signal != DexiSignalExit) return false;
    dexi_event_loop_stop(static_cast<InputTest*>(context)->loop);
    return true;
}

// Call with the GUI lock held. The caller owns the label and frees it with label_free.
Label* label_on(Gui* gui, GuiDisplayId display, const char* text) {
    Label* label = label_alloc(gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), display));
    label_set_text_color(label, kWhite);
    label_set_text(label, text);
    widget_set_padding(label_get_base(label), 2, 2, 2, 2);
    return label;
}

}  // namespace

int32_t input_test_app(void*) {
    auto* app = new InputTest{};
    app->gui = static_cast<Gui*>(dexi_record_open(RECORD_GUI));
    app->desktop = static_cast<Desktop*>(dexi_record_open(RECORD_DESKTOP));
    app->loop = dexi_event_loop_alloc();
    app->queue = dexi_message_queue_alloc(kQueueSize, sizeof(InputEvent));
    dexi_event_loop_subscribe_message_queue(app->loop, app->queue, DexiEventLoopEventIn, on_queue, app);
    dexi_thread_set_signal_callback(dexi_thread_get_current(), on_signal, app);
    GuiLayer* layer = gui_get_layer(app->gui, GuiLayerIdMain);
    gui_lock(app->gui);
    app->front = label_on(app->gui, GuiDisplayIdFront, "Press a key");
    widget_set_width(label_get_base(app->front), int32_t(kGuiFrontWidth));
    label_set_long_content_mode(app->front, LabelLongContentModeScrollCircular, 3000);
    app->back = label_on(app->gui, GuiDisplayIdBack, "Press a key\n(hold Back to leave)");
    // Added last, since an event may arrive as soon as the lock is released and needs the queue in
    // place.
    gui_layer_add_input_callback(layer, on_input, app);
    gui_unlock(app->gui);

    dexi_event_loop_run(app->loop);

    gui_lock(app->gui);
    // Goes first, so no new event is queued while the rest is taken down.
    gui_layer_remove_input_callback(layer, on_input);
    label_free(app->front);
    label_free(app->back);
    gui_unlock(app->gui);
    // The callback's context is `app`, so it is cleared before the loop and `app` are freed.
    dexi_thread_set_signal_callback(dexi_thread_get_current(), nullptr, nullptr);
    dexi_event_loop_unsubscribe(app->loop, app->queue);
    dexi_message_queue_free(app->queue);
    dexi_event_loop_free(app->loop);
    dexi_record_close(RECORD_DESKTOP);
    dexi_record_close(RECORD_GUI);
    delete app;
    return 0;
}
