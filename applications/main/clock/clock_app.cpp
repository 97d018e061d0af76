// The clock application's body: creation, the loop with its two queues (Back presses, custom
// events) and the 100 ms tick, and the entry point.
#include "clock/clock_app.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "clock/clock_app_i.h"
#include "dexi/core/check.h"
#include "dexi/core/log.h"
#include "dexi/core/record.h"
#include "updater/updater.h"
#include "dexi/core/thread.h"

namespace {

// Runs the whole application on one thread. clock_app_entry builds the shared ClockApp, enters the
// first scene and stays in the event loop until on_signal stops it, then clock_app_free takes
// everything down. Keys and menu choices come from the GUI thread through the two queues, while
// the tick timer calls the scene manager straight from the loop. Scene handlers reached this way
// therefore run in the loop's thread and may wait for the GUI lock, which the GUI callbacks must
// not do for the application.
constexpr const char* kRecordUpdater = "updater";
constexpr const char* kNavBarImage = "/ext/apps_assets/shared/images/apps_menu_back_12x12.bin";
constexpr int32_t kNavBarHeight = 14;
// Ten ticks a second, so a new second shows at most about 100 ms late while the loop keeps up.
constexpr uint32_t kTickMs = 100;
// Indexed by ClockSceneId, so the order must follow the enum: main 0, clock 1, setup 2.
const Scene* const kScenes[ClockSceneIdCount] = {&clock_scene_main, &clock_scene_clock, &clock_scene_setup};

// GUI thread: short Back presses are the application's, every other key goes on to the scene's
// widgets. The GUI lock is held here, which the application may be waiting for: never wait.
bool on_input(const InputEvent* event, void* context) {
    auto* app = static_cast<ClockApp*>(context);
    // Both conditions must hold: a Back event of another type, such as a long press, still goes to
    // the widgets.
    if (event->key != InputKeyBack || event->type != InputTypeShort) return false;
    // With a zero timeout a full queue (8 presses waiting) drops this press. It still counts as
    // handled, so no widget sees it.
    if (dexi_message_queue_put(app->input_queue, event, 0) != DexiStatusOk) {
        DEXI_LOG_E(CLOCK_TAG, "Input queue failure");
    }
    return true;
}

void on_input_queue(DexiMessageQueue* queue, void* context) {
    auto* app = static_cast<ClockApp*>(context);
    InputEvent event;
    if (dexi_message_queue_get(queue, &event, 0) != DexiStatusOk) return;
    // False means that no scene took the Back press. Leaving only asks the desktop for another
    // application; this loop runs on until the exit signal comes.
    if (!scene_manager_handle_back_event(app->scenes)) clock_leave_to_apps_menu(app);
}

void on_event_queue(DexiMessageQueue* queue, void* context) {
    auto* app = static_cast<ClockApp*>(context);
    // The type must keep the size given to event_queue at allocation, sizeof(uint32_t).
    uint32_t event = 0;
    if (dexi_message_queue_get(queue, &event, 0) != DexiStatusOk) return;
    scene_manager_handle_custom_event(app->scenes, event);
}

void on_tick(void* context) {
    auto* app = static_cast<ClockApp*>(context);
    // Ticks bypass event_queue, so they can't fill it and crowd out menu choices.
    scene_manager_handle_custom_event(app->scenes, ClockCustomEventTick);
}

// In the thread of whoever signals; only the loop is touched.
bool on_signal(uint32_t signal, void*, void* context) {
    if (signal != DexiSignalExit) return false;
    dexi_event_loop_stop(static_cast<ClockApp*>(context)->loop);
    return true;
}

// The updater is not waited for: an image without it runs the clock all the same.
void pause_updater(ClockApp* app, bool pause) {
    // Noted only when pausing, so a resume always has its pause. If the record was absent at
    // start, the later resume returns below, even if the updater has appeared since.
    if (pause) app->updater_paused = dexi_record_exists(kRecordUpdater);
    if (!app->updater_paused) return;
    // The record is held just for the call, not for the application's lifetime.
    auto* updater = static_cast<Updater*>(dexi_record_open(kRecordUpdater));
    if (pause) {
        updater_pause_autoupdates(updater);
    } else {
        updater_resume_autoupdates(updater);
    }
    dexi_record_close(kRecordUpdater);
    DEXI_LOG_D(CLOCK_TAG, pause ? "Updater paused" : "Updater resumed");
    if (!pause) app->updater_paused = false;
}

// Builds the window on the front display and, on the back, a column of the navigation header over
// the back window. The scenes put their own widgets into these. The GUI lock is held throughout,
// so no half-built tree is drawn. It needs input_queue to exist already, since on_input can put to
// it once the lock is released.
void create_widgets(ClockApp* app, bool skip_menu) {
    gui_lock(app->gui);
    GuiLayer* layer = gui_get_layer(app->gui, GuiLayerIdMain);
    gui_layer_add_input_callback(layer, on_input, app);
    app->front_window = widget_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdFront));
    TkObject* front = widget_get_object(app->front_window);
    tk_object_set_size(front, kGuiFrontWidth, kGuiFrontHeight);
    tk_object_set_style_number(front, TkStyleBackgroundOpacity, 0);
    tk_object_set_style_number(front, TkStyleBorderWidth, 0);
    tk_object_set_scrollbar_mode(front, TkScrollbarOff);

    app->back_container = widget_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdBack));
    TkObject* back = widget_get_object(app->back_container);
    tk_object_set_size(back, tk_percent(100), tk_percent(100));
    tk_object_set_style_number(back, TkStyleBackgroundOpacity, 0);
    tk_object_set_style_number(back, TkStyleLayout, TkLayoutFlex);
    tk_object_set_style_number(back, TkStyleFlexFlow, TkFlexFlowColumn);
    tk_object_set_scrollbar_mode(back, TkScrollbarOff);
    // Made before back_window, because the column places its children in order of creation.
    app->nav_bar = nav_bar_alloc(app->back_container);
    nav_bar_set_header_image(app->nav_bar, kNavBarImage);
    nav_bar_push_location(app->nav_bar, "CLOCK");
    widget_set_height(nav_bar_get_base(app->nav_bar), kNavBarHeight);
    // Hidden at the start with skip_menu; the clock scene shows it again when it exits.
    widget_set_visible(nav_bar_get_base(app->nav_bar), !skip_menu);
    app->back_window = widget_alloc(app->back_container);
    TkObject* window = widget_get_object(app->back_window);
    tk_object_set_width(window, tk_percent(100));
    // Takes the height that the 14-high header leaves free in the column.
    tk_object_set_style_number(window, TkStyleFlexGrow, 1);
    tk_object_set_style_number(window, TkStyleBackgroundOpacity, 0);
    tk_object_set_scrollbar_mode(window, TkScrollbarOff);
    gui_unlock(app->gui);
}

// Must be called in the thread that will run the loop, as the signal callback is tied to the
// current thread. calloc starts all pointers at null and updater_paused at false. Queues, settings
// and records are ready before any scene can be entered.
ClockApp* clock_app_alloc(bool skip_menu) {
    auto* app = static_cast<ClockApp*>(calloc(1, sizeof(ClockApp)));
    app->gui = static_cast<Gui*>(dexi_record_open(RECORD_GUI));
    app->sntp = static_cast<Sntp*>(dexi_record_open(RECORD_SNTP));
    app->desktop = static_cast<Desktop*>(dexi_record_open(RECORD_DESKTOP));
    app->loop = dexi_event_loop_alloc();
    app->input_queue = dexi_message_queue_alloc(kClockQueueSize, sizeof(InputEvent));
    app->event_queue = dexi_message_queue_alloc(kClockQueueSize, sizeof(uint32_t));
    app->settings_lock = dexi_mutex_alloc(DexiMutexTypeNormal);
    app->settings = clock_settings_load();
    SntpSettings time_settings{};
    sntp_get_settings(app->sntp, &time_settings);
    // Read once here: a change of the time format shows only after the application is started
    // again.
    app->twelve_hour = time_settings.time_format == SntpSettingTimeFormat12h;
    app->scenes = scene_manager_alloc(kScenes, ClockSceneIdCount, app);
    dexi_event_loop_subscribe_message_queue(app->loop, app->input_queue, DexiEventLoopEventIn, on_input_queue, app);
    dexi_event_loop_subscribe_message_queue(app->loop, app->event_queue, DexiEventLoopEventIn, on_event_queue, app);
    app->tick_timer = dexi_event_loop_timer_alloc(app->loop, on_tick, DexiEventLoopTimerTypePeriodic, app);
    dexi_thread_set_signal_callback(dexi_thread_get_current(), on_signal, app);
    create_widgets(app, skip_menu);
    pause_updater(app, true);
    return app;
}

void clock_app_free(ClockApp* app) {
    pause_updater(app, false);
    // Goes before the windows and the navigation header, which the scenes' exit functions still
    // use.
    scene_manager_free(app->scenes);
    gui_lock(app->gui);
    // Removed under the GUI lock, which on_input runs under, so no key can reach input_queue once
    // it is freed below.
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), on_input);
    nav_bar_free(app->nav_bar);
    // The parent of back_window, which therefore has no free call of its own.
    widget_free(app->back_container);
    widget_free(app->front_window);
    gui_unlock(app->gui);
    // Cleared before the loop is freed, because on_signal dereferences app->loop.
    dexi_thread_set_signal_callback(dexi_thread_get_current(), nullptr, nullptr);
    dexi_event_loop_timer_free(app->tick_timer);
    // Each queue is unsubscribed before it is freed, and both before the loop that watches them.
    for (DexiMessageQueue* queue : {app->input_queue, app->event_queue}) {
        dexi_event_loop_unsubscribe(app->loop, queue);
        dexi_message_queue_free(queue);
    }
    dexi_event_loop_free(app->loop);
    dexi_mutex_free(app->settings_lock);
    // Closes the records in the reverse of the order in which they were opened.
    for (const char* record : {RECORD_DESKTOP, RECORD_SNTP, RECORD_GUI}) dexi_record_close(record);
    free(app);
}

}  // namespace

void clock_send_custom_event(ClockApp* app, uint32_t event) {
    // A zero timeout keeps the GUI thread from waiting. When 8 events are already queued the new
    // one is lost, and only the log tells.
    if (dexi_message_queue_put(app->event_queue, &event, 0) != DexiStatusOk) {
        DEXI_LOG_E(CLOCK_TAG, "Event queue failure");
    }
}

void clock_set_nav_bar_visible(ClockApp* app, bool visible) {
    // Takes the GUI lock itself, so the scenes call it outside their own locked sections.
    gui_lock(app->gui);
    widget_set_visible(nav_bar_get_base(app->nav_bar), visible);
    gui_unlock(app->gui);
}

void clock_leave_to_apps_menu(ClockApp* app) {
    desktop_replace_current_app(app->desktop, "apps_menu", "back");
}

DateTime clock_get_local_time(ClockApp* app) { return sntp_get_local_time(app->sntp).datetime; }

int32_t clock_app_entry(void* arguments) {
    const char* argument = static_cast<const char*>(arguments);
    bool skip_menu = false;
    if (argument != nullptr && argument[0] != '\0') {
        // The whole string is compared: "-s" matches, but "-s x" is logged as unknown and the menu
        // opens as usual.
        if (std::strcmp(argument, "-s") == 0 || std::strcmp(argument, "--skip-menu") == 0) {
            skip_menu = true;
        } else {
            DEXI_LOG_W(CLOCK_TAG, "Unknown argument: %s.", argument);
        }
    }
    ClockApp* app = clock_app_alloc(skip_menu);
    // With skip_menu the clock is the first scene, with no main scene beneath it to go back to.
    scene_manager_next_scene(app->scenes, skip_menu ? ClockSceneIdClock : ClockSceneIdMain);
    dexi_event_loop_timer_start(app->tick_timer, kTickMs);
    // Blocks until on_signal stops the loop; only then may the application be freed.
    dexi_event_loop_run(app->loop);
    clock_app_free(app);
    return 0;
}
