// The message application's thread: a label on the front display's Main layer and an input
// callback that leaves on a short Back and lets every other key pass.
#include "message/message_app.h"

#include "dexi/core/event_loop.h"
#include "dexi/core/record.h"
#include "gui/gui.h"
#include "gui/widget.h"
#include "toolkit/label.h"

namespace {

// Shows one text for as long as an event loop runs. The thread adds the input callback and the
// label, then blocks in the loop; on_input receives that loop as its context and stops it, after
// which the thread takes everything down again. The GUI lock is held for setup and teardown but
// not while the loop runs.
constexpr const char* kDefaultText = "Hello There";

bool on_input(const InputEvent* event, void* context) {
    if (event->key != InputKeyBack || event->type != InputTypeShort) return false;
    dexi_event_loop_stop(static_cast<DexiEventLoop*>(context));
    return true;
}

}  // namespace

int32_t message_app(void* args) {
    const char* text = args != nullptr ? static_cast<const char*>(args) : kDefaultText;
    DexiEventLoop* loop = dexi_event_loop_alloc();
    auto* gui = static_cast<Gui*>(dexi_record_open(RECORD_GUI));
    GuiLayer* layer = gui_get_layer(gui, GuiLayerIdMain);

    gui_lock(gui);
    gui_layer_add_input_callback(layer, on_input, loop);
    TkObject* label = tk_label_create(widget_get_object(gui_layer_get_root_widget(layer, GuiDisplayIdFront)));
    // The fixed width is what lets a long text overflow and scroll; a label as wide as its content
    // would just grow.
    tk_object_set_width(label, tk_percent(100));
    tk_label_set_long_mode(label, TkLabelLongScrollCircular);
    tk_object_set_style_font(label, gui_font_to_lvgl(GuiFontTiny5_8));
    tk_object_set_style_color(label, TkStyleTextColor, kTkColorWhite);
    tk_object_align(label, TkAlignCenter, 0, 0);
    tk_label_set_text(label, text);
    gui_unlock(gui);

    dexi_event_loop_run(loop);

    gui_lock(gui);
    // The callback has to go before the loop is freed, since it holds the loop as its context.
    gui_layer_remove_input_callback(layer, on_input);
    tk_object_delete(label);
    gui_unlock(gui);
    dexi_record_close(RECORD_GUI);
    dexi_event_loop_free(loop);
    return 0;
}
