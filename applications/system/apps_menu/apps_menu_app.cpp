// The applications menu's thread: two scenes (the title, then the list) on a scene manager, key
// events forwarded from the GUI thread through a queue, the list's choice and the signals turned
// into loop events.
#include "apps_menu/apps_menu_app.h"

#include <cstring>

#include "apps_menu/apps_menu_settings.h"
#include "apps_menu/apps_menu_views.h"
#include "desktop/desktop.h"
#include "dexi/core/check.h"
#include "dexi/core/log.h"
#include "dexi/core/event_loop.h"
#include "dexi/core/record.h"
#include "dexi/core/thread.h"
#include "loader/loader.h"
#include "scene_manager/scene_manager.h"

namespace {

constexpr const char* kTag = "AppsMenu";

enum AppsMenuScene : uint32_t { AppsMenuSceneStart = 0, AppsMenuSceneMain = 1, AppsMenuSceneCount = 2 };
// Custom scene events: Ok on the title, then the chosen entry's index from this value on.
enum AppsMenuCustomEvent : uint32_t { AppsMenuCustomEventOk = 0, AppsMenuCustomEventChosen = 1 };
// Loop events: the about-to-exit signal, then one bit per entry that can be chosen.
enum AppsMenuLoopEvent : uint32_t { AppsMenuLoopEventAboutToExit = 1, AppsMenuLoopEventChosenFirst = 2 };

constexpr uint32_t kInputQueueSize = 8;
constexpr uint32_t kFirstBackgroundMs = 1000;
constexpr uint32_t kBackgroundPeriodMs = 5000;

// The applications the menu knows how to show; it offers those the image has.
constexpr AppsMenuEntry kEntries[] = {
    {"Clock", "clock", APPS_MENU_ASSETS "images/clock_front_8x8.bin", APPS_MENU_ASSETS "images/clock_back_11x11.bin"},
};
constexpr uint32_t kEntryCount = sizeof(kEntries) / sizeof(kEntries[0]);
static_assert(kEntryCount < 30, "one loop event bit per entry");

struct AppsMenuApp {
    Gui* gui;
    Desktop* desktop;
    Loader* loader;
    DexiEventLoop* loop;
    DexiMessageQueue* input_queue;
    DexiEventLoopTimer* background_timer;
    SceneManager* scenes;
    AppsMenuSettings settings;
    bool start_visited;
    const AppsMenuEntry* offered[kEntryCount];
    uint32_t offered_count;
    AppsMenuTitleView title;
    AppsMenuListView list;
};

void offer_entries(AppsMenuApp* app) {
    for (const AppsMenuEntry& entry : kEntries) {
        if (loader_has_application(app->loader, entry.appid)) app->offered[app->offered_count++] = &entry;
    }
}

void play_icon(AppsMenuApp* app, const char* section) {
    if (app->title.front == nullptr) return;
    gui_lock(app->gui);
    anim_title_card_run_icon_anim(app->title.front, section);
    gui_unlock(app->gui);
}

void on_background_timer(void* context) {
    auto* app = static_cast<AppsMenuApp*>(context);
    gui_lock(app->gui);
    anim_title_card_run_background_anim(app->title.front);
    gui_unlock(app->gui);
    dexi_event_loop_timer_start(app->background_timer, kBackgroundPeriodMs);
}

void start_enter(void* context) {
    auto* app = static_cast<AppsMenuApp*>(context);
    gui_lock(app->gui);
    apps_menu_title_view_build(&app->title, app->gui);
    gui_unlock(app->gui);
    play_icon(app, app->start_visited ? "steady" : "enter");
    app->start_visited = true;
    dexi_event_loop_timer_start(app->background_timer, kFirstBackgroundMs);
}

void start_exit(void* context) {
    auto* app = static_cast<AppsMenuApp*>(context);
    // Stopped before the view is freed, so no background animation comes due for a title that is
    // gone.
    dexi_event_loop_timer_stop(app->background_timer);
    gui_lock(app->gui);
    apps_menu_title_view_free(&app->title);
    gui_unlock(app->gui);
}

bool start_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<AppsMenuApp*>(context);
    if (event->type == SceneManagerEventTypeCustom && event->event == AppsMenuCustomEventOk) {
        scene_manager_next_scene(app->scenes, AppsMenuSceneMain);
        return true;
    }
    return event->type == SceneManagerEventTypeBack;  // Back does nothing here
}

// GUI thread, GUI lock held: the choice goes to the menu's own thread.
void entry_chosen(uint32_t index, void* context) {
    auto* app = static_cast<AppsMenuApp*>(context);
    dexi_event_loop_set_custom_event(app->loop, AppsMenuLoopEventChosenFirst << index);
}

void main_enter(void* context) {
    auto* app = static_cast<AppsMenuApp*>(context);
    gui_lock(app->gui);
    apps_menu_list_view_build(&app->list, app->gui, app->offered, app->offered_count, entry_chosen, app);
    gui_unlock(app->gui);
}

void main_exit(void* context) {
    auto* app = static_cast<AppsMenuApp*>(context);
    gui_lock(app->gui);
    apps_menu_list_view_free(&app->list);
    gui_unlock(app->gui);
}

bool main_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<AppsMenuApp*>(context);
    if (event->type != SceneManagerEventTypeCustom || event->event < AppsMenuCustomEventChosen) return false;
    const uint32_t index = event->event - AppsMenuCustomEventChosen;
    if (index >= app->offered_count) return false;
    const char* appid = app->offered[index]->appid;
    std::strcpy(app->settings.active_application, appid);
    apps_menu_settings_save(app->settings);
    desktop_replace_current_app(app->desktop, appid, nullptr);
    return true;
}

const Scene kStartScene{start_enter, start_exit, start_event, 0};
const Scene kMainScene{main_enter, main_exit, main_event, 0};
const Scene* const kScenes[AppsMenuSceneCount] = {&kStartScene, &kMainScene};

// GUI thread: the menu owns every key while it is on the screen.
bool on_input(const InputEvent* event, void* context) {
    // A zero timeout keeps the GUI thread from blocking on the menu. A key that finds all 8 places
    // taken is dropped, yet still counts as handled.
    dexi_message_queue_put(static_cast<AppsMenuApp*>(context)->input_queue, event, 0);
    return true;
}

void on_input_queue(DexiMessageQueue* queue, void* context) {
    auto* app = static_cast<AppsMenuApp*>(context);
    InputEvent event{};
    while (dexi_message_queue_get(queue, &event, 0) == DexiStatusOk) {
        if (event.type != InputTypeShort) continue;
        const bool on_title = scene_manager_get_current_scene_id(app->scenes) == AppsMenuSceneStart;
        // On the list, Ok and Start belong to the menus.
        if ((event.key == InputKeyOk || event.key == InputKeyStart) && on_title) {
            scene_manager_handle_custom_event(app->scenes, AppsMenuCustomEventOk);
        } else if (event.key == InputKeyBack) {
            scene_manager_handle_back_event(app->scenes);
        }
    }
}

void on_loop_event(uint32_t events, void* context) {
    auto* app = static_cast<AppsMenuApp*>(context);
    for (uint32_t index = 0; index < app->offered_count; ++index) {
        if (events & (AppsMenuLoopEventChosenFirst << index)) {
            scene_manager_handle_custom_event(app->scenes, AppsMenuCustomEventChosen + index);
        }
    }
    if ((events & AppsMenuLoopEventAboutToExit) &&
        scene_manager_get_current_scene_id(app->scenes) == AppsMenuSceneStart) {
        dexi_event_loop_timer_stop(app->background_timer);
        play_icon(app, "exit");
    }
}

// In the thread of whoever signals; only the loop is touched.
bool on_signal(uint32_t signal, void*, void* context) {
    auto* app = static_cast<AppsMenuApp*>(context);
    if (signal == DexiSignalExit) {
        // Makes dexi_event_loop_run return in run_menu, which then takes everything down in the
        // menu's own thread.
        dexi_event_loop_stop(app->loop);
        return true;
    }
    if (signal == DexiSignalAboutToExit) {
        // Only leaves a mark for the loop: the scenes and the icon are then handled by
        // on_loop_event in the menu thread.
        dexi_event_loop_set_custom_event(app->loop, AppsMenuLoopEventAboutToExit);
        return true;
    }
    return false;
}

void run_menu(AppsMenuApp* app) {
    app->gui = static_cast<Gui*>(dexi_record_open(RECORD_GUI));
    app->loop = dexi_event_loop_alloc();
    // Comes after the loop is allocated, because a signal may arrive at once and on_signal uses
    // app->loop.
    dexi_thread_set_signal_callback(dexi_thread_get_current(), on_signal, app);
    app->input_queue = dexi_message_queue_alloc(kInputQueueSize, sizeof(InputEvent));
    app->background_timer = dexi_event_loop_timer_alloc(app->loop, on_background_timer, DexiEventLoopTimerTypeOnce, app);
    dexi_event_loop_subscribe_message_queue(app->loop, app->input_queue, DexiEventLoopEventIn, on_input_queue, app);
    dexi_event_loop_set_custom_event_callback(app->loop, on_loop_event, app);
    app->scenes = scene_manager_alloc(kScenes, AppsMenuSceneCount, app);
    GuiLayer* layer = gui_get_layer(app->gui, GuiLayerIdMain);
    gui_lock(app->gui);
    // The queue has to exist by now, as the GUI thread may deliver a key as soon as the callback
    // is added.
    gui_layer_add_input_callback(layer, on_input, app);
    gui_unlock(app->gui);
    // Called without the GUI lock, which start_enter takes itself.
    scene_manager_next_scene(app->scenes, AppsMenuSceneStart);

    dexi_event_loop_run(app->loop);

    gui_lock(app->gui);
    // Input goes first: after this the GUI thread can no longer put keys into the queue that is
    // freed below.
    gui_layer_remove_input_callback(layer, on_input);
    gui_unlock(app->gui);
    // Freed while the timer and the GUI record still exist, since the scenes' exit callbacks use
    // them.
    scene_manager_free(app->scenes);
    // Cleared before the loop is freed, or a late signal would reach a dead loop.
    dexi_thread_set_signal_callback(dexi_thread_get_current(), nullptr, nullptr);
    // The loop must let go of the queue before either of them is freed.
    dexi_event_loop_unsubscribe(app->loop, app->input_queue);
    dexi_event_loop_timer_free(app->background_timer);
    dexi_event_loop_free(app->loop);
    dexi_message_queue_free(app->input_queue);
    dexi_record_close(RECORD_GUI);
}

// The remembered application, when this image can start it. One that it cannot (kept from an
// image that had it, or a damaged file) is forgotten, so that Apps shows the menu again instead
// of an error.
bool remembered_application_startable(AppsMenuApp* app) {
    const char* remembered = app->settings.active_application;
    if (remembered[0] == '\0') return false;
    if (loader_has_application(app->loader, remembered)) return true;
    dexi_log_print_format(DexiLogLevelWarn, kTag, "Forgetting \"%s\": not in this image", remembered);
    app->settings.active_application[0] = '\0';
    apps_menu_settings_save(app->settings);
    return false;
}

}  // namespace

int32_t apps_menu_app(void* args) {
    auto* app = new AppsMenuApp{};
    app->desktop = static_cast<Desktop*>(dexi_record_open(RECORD_DESKTOP));
    app->loader = static_cast<Loader*>(dexi_record_open(RECORD_LOADER));
    offer_entries(app);
    app->settings = apps_menu_settings_load();
    if (args != nullptr) {
        // Back from the remembered application: the menu shows again from now on.
        app->settings.active_application[0] = '\0';
        apps_menu_settings_save(app->settings);
    }
    if (args == nullptr && remembered_application_startable(app)) {
        desktop_replace_current_app(app->desktop, app->settings.active_application, "-s");
    } else {
        run_menu(app);
    }
    dexi_record_close(RECORD_LOADER);
    dexi_record_close(RECORD_DESKTOP);
    delete app;
    return 0;
}
