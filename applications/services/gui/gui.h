// The GUI service ("Gui", record "gui"): owns the widget toolkit and both displays, renders them
// from one thread on an 8 ms tick in device time, and routes key events down four layers per
// display (System, Top, Main, Bottom) until a receiver consumes them.
//
// Every toolkit object may be touched only with the GUI lock held: other threads take gui_lock
// around their widget work; the GUI thread holds it while it routes input and renders.
#pragma once

#include <cstdint>

#include "input/input.h"
#include "toolkit/toolkit.h"

#define RECORD_GUI "gui"

typedef struct Gui Gui;
typedef struct GuiLayer GuiLayer;
struct Widget;

enum GuiDisplayId : uint8_t {
    GuiDisplayIdFront = 0,  // 72 × 16 RGB LED matrix, RGB888 stored blue, green, red
    GuiDisplayIdBack = 1,   // 160 × 80 gray panel, L8
    GuiDisplayIdMAX = 2,
};

// In input priority order.
enum GuiLayerId : uint8_t {
    GuiLayerIdSystem = 0,
    GuiLayerIdTop = 1,
    GuiLayerIdMain = 2,
    GuiLayerIdBottom = 3,
    GuiLayerIdMAX = 4,
};

// The bitmap fonts built into the firmware, in the order of gui_font_to_lvgl's table.
enum GuiFont : uint8_t {
    GuiFontArkNumeralsCondensed10 = 0,
    GuiFontArkNumeralsRegular10 = 1,
    GuiFontArkNumeralsSmall10 = 2,
    GuiFontArkRegular10 = 3,
    GuiFontArkRegular20 = 4,
    GuiFontBf4x5 = 5,
    GuiFontBf5x7CondensedNumerals = 6,
    GuiFontBf5x7 = 7,
    GuiFontBf7x10 = 8,
    GuiFontCubic12 = 9,
    GuiFontSomybmp7 = 10,
    GuiFontTiny6 = 11,
    GuiFontTiny5_8 = 12,
    GuiFontMAX = 13,
};

// Called in the GUI thread with the GUI lock held; true consumes the event.
typedef bool (*GuiInputCallback)(const InputEvent* event, void* context);

constexpr uint32_t kGuiFrontWidth = 72;
constexpr uint32_t kGuiFrontHeight = 16;
constexpr uint32_t kGuiFrontBufferSize = kGuiFrontWidth * kGuiFrontHeight * 3;  // 3456 bytes
// Columns at the right of the back display that stay outside the Main layer.
constexpr uint32_t kGuiBackMainLayerMargin = 12;
constexpr uint32_t kGuiTickMs = 8;
constexpr uint32_t kGuiInputQueueSize = 16;

#ifdef __cplusplus
extern "C" {
#endif

// Service thread "Gui".
int32_t gui_srv(void* context);

// The toolkit's global lock (non-recursive: never nest).
void gui_lock(Gui* gui);
void gui_unlock(Gui* gui);
// Takes the lock if it comes free within `timeout_ms`; false otherwise (threads that must not wait
// long for the GUI, such as a renderer that drops a late frame).
bool gui_lock_timeout(Gui* gui, uint32_t timeout_ms);

GuiLayer* gui_get_layer(Gui* gui, GuiLayerId layer_id);
// The parent object to create widgets in (any toolkit object may parent a widget).
Widget* gui_layer_get_root_widget(GuiLayer* layer, GuiDisplayId display_id);
// A callback already on the layer is a failed check; removing an absent one does nothing.
void gui_layer_add_input_callback(GuiLayer* layer, GuiInputCallback callback, void* context);
void gui_layer_remove_input_callback(GuiLayer* layer, GuiInputCallback callback);

// The last rendered frame of a display (read by screen streaming and mirroring).
const uint8_t* gui_display_get_frame_buffer(Gui* gui, GuiDisplayId display_id);
TkDisplay* gui_display_get_toolkit_display(Gui* gui, GuiDisplayId display_id);

const TkFont* gui_font_to_lvgl(GuiFont font);

// The display's theme, to which modules add their classes' style rules (gui_theme.h).
struct GuiTheme* gui_get_theme(Gui* gui, GuiDisplayId display_id);

#ifdef __cplusplus
}
#endif
