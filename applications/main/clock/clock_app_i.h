// The clock application's shared state. The application's thread runs the loop and the scenes;
// the GUI thread only forwards keys and menu choices through the queues.
#pragma once

#include <cstdint>

#include "clock/clock_settings.h"
#include "desktop/desktop.h"
#include "dexi/core/event_loop.h"
#include "dexi/core/message_queue.h"
#include "dexi/core/mutex.h"
#include "gui/gui.h"
#include "gui_modules/nav_bar.h"
#include "scene_manager/scene_manager.h"
#include "sntp/sntp.h"

#define CLOCK_TAG "clock"

enum ClockSceneId : uint32_t {
    ClockSceneIdMain = 0,
    ClockSceneIdClock = 1,
    ClockSceneIdSetup = 2,
    ClockSceneIdCount = 3,
};

// Custom events of the scenes: the 100 ms tick, a saved switch changed, and the main menu's choices.
enum ClockCustomEvent : uint32_t {
    ClockCustomEventTick = 0,
    ClockCustomEventSettingsChanged = 1,
    ClockCustomEventStart = 2,
    ClockCustomEventSetup = 3,
};

constexpr uint32_t kClockQueueSize = 8;

struct ClockApp {
    Gui* gui;
    Sntp* sntp;
    Desktop* desktop;
    DexiEventLoop* loop;
    DexiMessageQueue* input_queue;
    DexiMessageQueue* event_queue;
    DexiEventLoopTimer* tick_timer;
    SceneManager* scenes;
    DexiMutex* settings_lock;  // guards `settings` between the GUI thread and the application
    ClockSettings settings;
    bool twelve_hour;  // the time service's "time_format"
    bool updater_paused;
    Widget* back_container;  // the navigation header over the back window
    NavBar* nav_bar;
    Widget* front_window;
    Widget* back_window;
};

extern const Scene clock_scene_main;
extern const Scene clock_scene_clock;
extern const Scene clock_scene_setup;

// From the GUI thread (never waits: the GUI lock is held there) or the application's thread.
void clock_send_custom_event(ClockApp* app, uint32_t event);
void clock_set_nav_bar_visible(ClockApp* app, bool visible);
// Back from the bottom scene: the applications menu, asked with an argument so that it shows
// instead of starting the remembered clock again.
void clock_leave_to_apps_menu(ClockApp* app);
// The local time from the time service.
DateTime clock_get_local_time(ClockApp* app);
