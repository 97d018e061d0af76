// The frame every settings application runs in: its own event loop with an input queue (short
// Back presses only) and an event queue of 32-bit scene events, a scene manager, the front window
// and, on the back, the navigation bar "SETTINGS" above the back window.
//
// The application's thread runs the loop; the GUI thread only forwards Back through the input
// queue and menu choices through settings_frame_send_event. Back that no scene takes leaves to the
// settings menu with the application's own app id, so the menu comes back with its entry selected.
#pragma once

#include <cstdint>

#include "desktop/desktop.h"
#include "dexi/core/event_loop.h"
#include "dexi/core/event_loop_timer.h"
#include "dexi/core/message_queue.h"
#include "gui/gui.h"
#include "gui_modules/nav_bar.h"
#include "scene_manager/scene_manager.h"

// Events the frame itself sends to the current scene, far above any scene's own.
constexpr uint32_t kSettingsFrameEventTick = 0xFFFF0000u;
constexpr uint32_t kSettingsFrameEventAboutToExit = 0xFFFF0001u;
constexpr uint32_t kSettingsFrameEventOk = 0xFFFF0002u;  // short Ok or Start, once asked for

constexpr const char* kSettingsNavBarImage = "/ext/apps_assets/settings/images/settings_back_7x7.bin";
constexpr const char* kSettingsMenuAppId = "settings_menu";

struct SettingsFrameConfig {
    const char* appid;     // given to the menu on leaving
    const char* location;  // the application's own place on the navigation bar, in capitals
    uint32_t queue_depth;  // of both queues
    const Scene* const* scenes;
    uint32_t scene_count;
    void* context;  // the scenes' context
};

struct SettingsFrame {
    Gui* gui;
    Desktop* desktop;
    DexiEventLoop* loop;
    DexiMessageQueue* input_queue;
    DexiMessageQueue* event_queue;
    DexiEventLoopTimer* tick_timer;
    SceneManager* scenes;
    Widget* front_window;
    Widget* back_column;
    NavBar* nav_bar;
    Widget* back_window;
    const char* appid;
    bool left;  // the menu was asked for: nothing more is entered
    bool forward_ok;
};

#ifdef __cplusplus
extern "C" {
#endif

SettingsFrame* settings_frame_alloc(const SettingsFrameConfig* config);
void settings_frame_free(SettingsFrame* frame);
// Enters `first_scene` and runs the loop until the exit signal.
void settings_frame_run(SettingsFrame* frame, uint32_t first_scene);
// Exits the current scene and frees the scene manager, before the application frees what its
// scenes use; settings_frame_free does it otherwise.
void settings_frame_end_scenes(SettingsFrame* frame);
// Any thread; never waits (the GUI thread holds the GUI lock): a full queue loses the event and
// says so in the log.
void settings_frame_send_event(SettingsFrame* frame, uint32_t event);
// Asks the desktop for the settings menu with this application's entry selected.
void settings_frame_leave(SettingsFrame* frame);
// Each takes the GUI lock.
void settings_frame_push_location(SettingsFrame* frame, const char* location);
void settings_frame_pop_location(SettingsFrame* frame);
void settings_frame_set_nav_bar_visible(SettingsFrame* frame, bool visible);
// Short Ok and Start presses become kSettingsFrameEventOk instead of going to the widgets.
void settings_frame_forward_ok(SettingsFrame* frame, bool forward);
// kSettingsFrameEventTick to the current scene every `period_ms` (0 stops it).
void settings_frame_set_tick(SettingsFrame* frame, uint32_t period_ms);

#ifdef __cplusplus
}
#endif
