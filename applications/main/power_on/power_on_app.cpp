// The power-on thread. Everything that can end the screen (confirmation, switch-off, the exit
// signal) arrives as a flag of this thread, so one wait decides.
#include "power_on/power_on_app.h"

#include "dexi/core/check.h"
#include "dexi/core/log.h"
#include "dexi/core/record.h"
#include "dexi/core/thread.h"
#include "dexi/core/timer.h"
#include "gui/gui.h"
#include "gui/widget.h"
#include "gui_modules/anim_player.h"
#include "power/power.h"
#include "storage/storage.h"
#include "toolkit/label.h"

namespace {

// Holds the displays until the exit signal comes, then leaves if the marker file exists or
// otherwise plays looping animations until the owner answers. The timer, input and signal
// callbacks get the app struct as context and only raise thread flags; the thread itself does the
// drawing, the file write and the switch-off. That struct lives on the stack of power_on_app, so
// the callbacks must be detached and the timer freed before it returns.
constexpr const char* kTag = "PowerON";
constexpr uint32_t kFlagConfirmed = 1;
constexpr uint32_t kFlagSwitchOff = 2;
constexpr uint32_t kFlagExit = 4;
constexpr uint32_t kQuietStartMs = 500;
constexpr uint8_t kLoopFlags = AnimFilePlayFlagFinishCurrent | AnimFilePlayFlagLoop;

struct PowerOnApp {
    Gui* gui;
    Power* power;
    Storage* storage;
    DexiThreadId thread;
    DexiTimer* back_to_transport_timer;
    // Both arrays are indexed by GuiDisplayId, and null means nothing was created there. Clean-up
    // relies on this: labels exist only after a slow start, players only in the unboxing.
    TkObject* labels[GuiDisplayIdMAX];
    AnimPlayer* animations[GuiDisplayIdMAX];
};

Widget* main_root(PowerOnApp* app, GuiDisplayId display) {
    return gui_layer_get_root_widget(gui_get_layer(app->gui, GuiLayerIdMain), display);
}

void on_back_to_transport(void* context) {
    dexi_thread_flags_set(static_cast<PowerOnApp*>(context)->thread, kFlagSwitchOff);
}

bool on_signal(uint32_t signal, void*, void* context) {
    if (signal != DexiSignalExit) return false;
    dexi_thread_flags_set(static_cast<PowerOnApp*>(context)->thread, kFlagExit);
    return true;
}

// Every press is the screen's while the unboxing animation plays.
bool on_input(const InputEvent* event, void* context) {
    auto* app = static_cast<PowerOnApp*>(context);
    // Short and long events return true whatever the key, so a short Back is swallowed without
    // effect; other event types return false.
    if (event->type == InputTypeShort) {
        if (event->key == InputKeyStart) dexi_thread_flags_set(app->thread, kFlagConfirmed);
        return true;
    }
    if (event->type == InputTypeLong) {
        if (event->key == InputKeyBack) dexi_thread_flags_set(app->thread, kFlagSwitchOff);
        return true;
    }
    return false;
}

void show_starting(PowerOnApp* app) {
    gui_lock(app->gui);
    for (uint8_t display = 0; display < GuiDisplayIdMAX; ++display) {
        TkObject* label = tk_label_create(widget_get_object(main_root(app, static_cast<GuiDisplayId>(display))));
        tk_object_set_style_font(label, gui_font_to_lvgl(display == GuiDisplayIdFront ? GuiFontTiny5_8 : GuiFontBf7x10));
        tk_object_set_style_color(label, TkStyleTextColor, kTkColorWhite);
        tk_label_set_text(label, "Starting...");
        tk_object_align(label, TkAlignCenter, 0, 0);
        app->labels[display] = label;
    }
    gui_unlock(app->gui);
}

// Under the GUI lock.
void remove_labels(PowerOnApp* app) {
    // Taken by reference so that each pointer is nulled after deletion; the final clean-up calls
    // this again and must find nothing left to delete.
    for (TkObject*& label : app->labels) {
        if (label != nullptr) tk_object_delete(label);
        label = nullptr;
    }
}

void start_unboxing(PowerOnApp* app) {
    const char* paths[GuiDisplayIdMAX] = {POWER_ON_FRONT_ANIMATION_PATH, POWER_ON_BACK_ANIMATION_PATH};
    gui_lock(app->gui);
    gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), on_input, app);
    remove_labels(app);
    for (uint8_t display = 0; display < GuiDisplayIdMAX; ++display) {
        AnimPlayer* player = anim_player_alloc(main_root(app, static_cast<GuiDisplayId>(display)));
        widget_set_align(anim_player_get_base(player), AlignCenter);
        // A player whose file does not load is still kept, so the confirmation works without the
        // picture and the player is freed at the end.
        if (anim_player_set_source(player, paths[display])) anim_player_set_section(player, kLoopFlags, "loop");
        app->animations[display] = player;
    }
    gui_unlock(app->gui);
}

void write_marker(PowerOnApp* app) {
    File* file = storage_file_alloc(app->storage);
    // Nothing is written into the file, as its existence alone is the marker. A failed open is
    // only logged, and the confirmation still ends the screen.
    if (!storage_file_open(file, POWER_ON_MARKER_PATH, FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
        dexi_log_print_format(DexiLogLevelWarn, kTag, "Failed to create file");
    }
    storage_file_close(file);
    storage_file_free(file);
}

// Waits for the owner; the marker is written before any switch-off, so a confirmation that meets
// the switch-off is never lost.
void run_unboxing(PowerOnApp* app) {
    start_unboxing(app);
    const uint32_t flags = dexi_thread_flags_wait(kFlagConfirmed | kFlagSwitchOff, DexiFlagWaitAny, DexiWaitForever);
    // Ruled out first, because an error value has bits of its own that could pass for flags.
    dexi_check(!(flags & DexiFlagError));
    if (flags & kFlagConfirmed) {
        dexi_timer_stop(app->back_to_transport_timer);
        write_marker(app);
    }
    // Flags of 3 (1 | 2) mean both arrived, and the marker has been written by now. With 2 alone
    // there is no marker, so after a refused switch-off the screen closes and the next start plays
    // the unboxing again.
    if ((flags & kFlagSwitchOff) && !power_off(app->power)) {
        dexi_log_print_format(DexiLogLevelWarn, kTag, "Switch-off refused while USB power is present");
    }
}

}  // namespace

int32_t power_on_app(void*) {
    PowerOnApp app{};
    app.gui = static_cast<Gui*>(dexi_record_open(RECORD_GUI));
    app.power = static_cast<Power*>(dexi_record_open(RECORD_POWER));
    app.storage = static_cast<Storage*>(dexi_record_open(RECORD_STORAGE));
    app.thread = dexi_thread_get_current_id();
    app.back_to_transport_timer = dexi_timer_alloc(on_back_to_transport, DexiTimerTypeOnce, &app);
    // The countdown starts here and not with the animation, so the wait for the exit signal counts
    // towards the 900000 ms.
    dexi_timer_start(app.back_to_transport_timer, kPowerOnBackToTransportMs);
    DexiThread* thread = dexi_thread_get_current();
    dexi_thread_set_signal_callback(thread, on_signal, &app);

    // An exit signal after 300 ms ends this wait with nothing drawn; one after 700 ms finds the
    // labels already up.
    uint32_t flags = dexi_thread_flags_wait(kFlagExit, DexiFlagWaitAny, kQuietStartMs);
    if (flags == DexiFlagErrorTimeout) {
        show_starting(&app);
        flags = dexi_thread_flags_wait(kFlagExit, DexiFlagWaitAny, DexiWaitForever);
    }
    // A timeout was replaced by the result of the second wait, so any error still left fails here.
    dexi_check(flags & kFlagExit && !(flags & DexiFlagError));

    if (storage_file_exists(app.storage, POWER_ON_MARKER_PATH)) {
        gui_lock(app.gui);
        remove_labels(&app);
        gui_unlock(app.gui);
    } else {
        run_unboxing(&app);
    }

    gui_lock(app.gui);
    for (AnimPlayer* player : app.animations) {
        if (player != nullptr) anim_player_free(player);
    }
    remove_labels(&app);
    gui_layer_remove_input_callback(gui_get_layer(app.gui, GuiLayerIdMain), on_input);
    gui_unlock(app.gui);
    dexi_thread_set_signal_callback(thread, nullptr, nullptr);
    dexi_timer_free(app.back_to_transport_timer);
    dexi_record_close(RECORD_STORAGE);
    dexi_record_close(RECORD_POWER);
    dexi_record_close(RECORD_GUI);
    return 0;
}
