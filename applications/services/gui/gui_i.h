// The GUI service's record and the pieces its files share.
#pragma once

#include <cstddef>

#include "dexi/core/event_loop.h"
#include "dexi/core/message_queue.h"
#include "dexi/core/mutex.h"
#include "dexi/core/pubsub.h"
#include "gui/gui.h"
#include "gui/gui_theme.h"
#include "power/power.h"

struct GuiInputItem {
    GuiInputCallback callback;
    void* context;
};

struct GuiLayer {
    GuiInputItem* input_list;  // in the order added; called newest first
    size_t input_count;
    TkObject* root_objs[GuiDisplayIdMAX];
};

struct GuiDisplay {
    TkDisplay* lv_display;
    uint8_t* draw_buffer;  // one full frame, owned
    uint32_t draw_buffer_size;
    GuiTheme* theme;
    GuiDisplayId id;
    void* driver;  // the display service's record the frames go to
};

struct Gui {
    Power* power;
    DexiEventLoop* event_loop;
    DexiMessageQueue* input_queue;
    DexiMutex* mutex;
    GuiDisplay displays[GuiDisplayIdMAX];
    GuiLayer layers[GuiLayerIdMAX];
    uint32_t last_tick_ms;
};

// Builds the toolkit, both displays and the layers (the GUI thread, before the loop runs).
Gui* gui_alloc(void);
// Routes one event down the layers; true when a layer consumed it. Lock held.
bool gui_route_input(Gui* gui, const InputEvent* event);
// Toolkit file access over the storage service (paths with or without the drive "C:").
void gui_files_install(void);
// Opens the display service's record (waits until it exists).
void* gui_display_driver_open(GuiDisplayId display_id);
// The size the display service reports.
void gui_display_driver_size(GuiDisplayId display_id, TkCoord* width, TkCoord* height);
// Hands a whole finished frame to the display service, which copies or converts it.
void gui_display_driver_draw(const GuiDisplay* display, const uint8_t* frame);
