// The settings menu's thread: two scenes (the title, then the menu) on a scene manager; keys come
// from the GUI thread through a queue, the menu's choice and the signals as loop events.
#include "settings_menu/settings_menu_app.h"

#include <cstring>
#include <string>

#include "boot/registry.h"
#include "desktop/desktop.h"
#include "dexi/core/event_loop.h"
#include "dexi/core/event_loop_timer.h"
#include "dexi/core/log.h"
#include "dexi/core/message_queue.h"
#include "dexi/core/record.h"
#include "dexi/core/thread.h"
#include "gui/gui.h"
#include "gui_modules/anim_title_card.h"
#include "gui_modules/menu.h"
#include "gui_modules/title_card.h"
#include "scene_manager/scene_manager.h"
#include "settings_helpers/settings_app_descriptor.h"
#include "settings_helpers/settings_frame.h"

namespace {

constexpr const char* kTitle = "SETTINGS";
constexpr uint32_t kInputQueueSize = 8;
constexpr uint32_t kFirstBackgroundMs = 1000;
constexpr uint32_t kBackgroundPeriodMs = 5000;
constexpr int32_t kNavBarHeight = 16;
constexpr int32_t kNavBarPadding = 2;
constexpr uint32_t kEntriesMax = 16;

enum SettingsMenuScene : uint32_t { SettingsMenuSceneStart = 0, SettingsMenuSceneMain = 1, SettingsMenuSceneCount = 2 };
enum SettingsMenuCustomEvent : uint32_t { SettingsMenuCustomEventOk = 0, SettingsMenuCustomEventChosen = 1 };
enum SettingsMenuLoopEvent : uint32_t { SettingsMenuLoopEventAboutToExit = 1, SettingsMenuLoopEventChosenFirst = 2 };
static_assert(kEntriesMax < 30, "one loop event bit per entry");

struct SettingsMenuApp {
    Gui* gui;
    Desktop* desktop;
    DexiEventLoop* loop;
    DexiMessageQueue* input_queue;
    DexiEventLoopTimer* background_timer;
    SceneManager* scenes;
    std::string selected_appid;  // from the start argument
    bool start_visited;
    AnimTitleCard* front_title;
    TitleCard* back_title;
    Menu* front_menu;
    Widget* back_column;
    NavBar* nav_bar;
    Menu* back_menu;
};

Widget* main_root(Gui* gui, GuiDisplayId display) {
    return gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), display);
}

void centre(Widget* card) {
    widget_set_size_content(card);
    widget_set_align(card, AlignCenter);
}

void play_icon(SettingsMenuApp* app, const char* section) {
    if (app->front_title == nullptr) return;
    gui_lock(app->gui);
    anim_title_card_run_icon_anim(app->front_title, section);
    gui_unlock(app->gui);
}

void on_background_timer(void* context) {
    auto* app = static_cast<SettingsMenuApp*>(context);
    gui_lock(app->gui);
    anim_title_card_run_background_anim(app->front_title);
    gui_unlock(app->gui);
    dexi_event_loop_timer_start(app->background_timer, kBackgroundPeriodMs);
}

void start_enter(void* context) {
    auto* app = static_cast<SettingsMenuApp*>(context);
    gui_lock(app->gui);
    app->front_title = anim_title_card_alloc(main_root(app->gui, GuiDisplayIdFront));
    anim_title_card_set_icon(app->front_title, SETTINGS_ASSETS "animations/settings_front_13x13.anim");
    anim_title_card_set_title(app->front_title, kTitle);
    centre(anim_title_card_get_base(app->front_title));
    app->back_title = title_card_alloc(main_root(app->gui, GuiDisplayIdBack));
    title_card_set_icon(app->back_title, SETTINGS_ASSETS "images/settings_back_18x18.bin");
    title_card_set_title(app->back_title, kTitle);
    centre(title_card_get_base(app->back_title));
    gui_unlock(app->gui);
    play_icon(app, app->start_visited ? "steady" : "enter");
    app->start_visited = true;
    dexi_event_loop_timer_start(app->background_timer, kFirstBackgroundMs);
}

void start_exit(void* context) {
    auto* app = static_cast<SettingsMenuApp*>(context);
    dexi_event_loop_timer_stop(app->background_timer);
    gui_lock(app->gui);
    anim_title_card_free(app->front_title);
    title_card_free(app->back_title);
    gui_unlock(app->gui);
    app->front_title = nullptr;
    app->back_title = nullptr;
}

bool start_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<SettingsMenuApp*>(context);
    if (event->type == SceneManagerEventTypeCustom && event->event == SettingsMenuCustomEventOk) {
        scene_manager_next_scene(app->scenes, SettingsMenuSceneMain);
        return true;
    }
    return event->type == SceneManagerEventTypeBack;  // Back does nothing on the title
}

// GUI thread, GUI lock held: the choice goes to the menu's own thread.
void entry_chosen(uint32_t index, void* context) {
    dexi_event_loop_set_custom_event(static_cast<SettingsMenuApp*>(context)->loop, SettingsMenuLoopEventChosenFirst << index);
}

void build_menus(SettingsMenuApp* app) {
    app->front_menu = menu_alloc(main_root(app->gui, GuiDisplayIdFront));
    app->back_column = widget_alloc(main_root(app->gui, GuiDisplayIdBack));
    TkObject* column = widget_get_object(app->back_column);
    tk_object_set_size(column, tk_percent(100), tk_percent(100));
    tk_object_set_style_number(column, TkStyleBackgroundOpacity, 0);
    tk_object_set_style_number(column, TkStyleLayout, TkLayoutFlex);
    tk_object_set_style_number(column, TkStyleFlexFlow, TkFlexFlowColumn);
    app->nav_bar = nav_bar_alloc(app->back_column);
    nav_bar_set_header_image(app->nav_bar, kSettingsNavBarImage);
    nav_bar_set_header_text(app->nav_bar, kTitle);
    Widget* bar = nav_bar_get_base(app->nav_bar);
    widget_set_height(bar, kNavBarHeight);
    widget_set_padding(bar, kNavBarPadding, kNavBarPadding, 0, 0);
    Widget* window = widget_alloc(app->back_column);
    TkObject* object = widget_get_object(window);
    tk_object_set_width(object, tk_percent(100));
    tk_object_set_style_number(object, TkStyleFlexGrow, 1);
    tk_object_set_style_number(object, TkStyleBackgroundOpacity, 0);
    app->back_menu = menu_alloc(window);
}

// Asks every entry for its descriptor, in table order; those listed go on both menus with their
// table index. The entry the menu came back from is selected.
void fill_menus(SettingsMenuApp* app) {
    SettingsAppDescriptor* descriptor = settings_app_descriptor_alloc();
    uint32_t selected = 0;
    uint32_t position = 0;
    for (uint32_t index = 0; index < ORVEX_SETTINGS_APPS_COUNT && index < kEntriesMax; ++index) {
        const OrvexInternalApplication& entry = ORVEX_SETTINGS_APPS[index];
        settings_app_descriptor_reset(descriptor);
        entry.app(descriptor);
        if (!descriptor->display_in_menu) continue;
        const char* extra = dexi_string_empty(descriptor->menu_extra) ? nullptr : dexi_string_get_cstr(descriptor->menu_extra);
        gui_lock(app->gui);
        menu_add_item(app->front_menu, dexi_string_get_cstr(descriptor->front_title), extra,
                      dexi_string_get_cstr(descriptor->front_icon), index, entry_chosen, app);
        menu_add_item(app->back_menu, dexi_string_get_cstr(descriptor->back_title), extra,
                      dexi_string_get_cstr(descriptor->back_icon), index, nullptr, nullptr);
        gui_unlock(app->gui);
        if (app->selected_appid == entry.appid) selected = position;
        ++position;
    }
    settings_app_descriptor_free(descriptor);
    if (position == 0) return;
    gui_lock(app->gui);
    menu_set_selected_item_index(app->front_menu, selected);
    menu_set_selected_item_index(app->back_menu, selected);
    gui_unlock(app->gui);
}

void main_enter(void* context) {
    auto* app = static_cast<SettingsMenuApp*>(context);
    gui_lock(app->gui);
    build_menus(app);
    gui_unlock(app->gui);
    fill_menus(app);
}

void main_exit(void* context) {
    auto* app = static_cast<SettingsMenuApp*>(context);
    gui_lock(app->gui);
    menu_free(app->front_menu);
    menu_free(app->back_menu);
    nav_bar_free(app->nav_bar);
    widget_free(app->back_column);
    gui_unlock(app->gui);
}

bool main_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<SettingsMenuApp*>(context);
    if (event->type != SceneManagerEventTypeCustom || event->event < SettingsMenuCustomEventChosen) return false;
    const uint32_t index = event->event - SettingsMenuCustomEventChosen;
    if (index >= ORVEX_SETTINGS_APPS_COUNT) return false;
    desktop_replace_current_app(app->desktop, ORVEX_SETTINGS_APPS[index].name, nullptr);
    return true;
}

const Scene kStartScene{start_enter, start_exit, start_event, 0};
const Scene kMainScene{main_enter, main_exit, main_event, 0};
const Scene* const kScenes[SettingsMenuSceneCount] = {&kStartScene, &kMainScene};

// GUI thread: Ok and Start on the title and Back are the menu's; the rest goes to the menus.
bool on_input(const InputEvent* event, void* context) {
    auto* app = static_cast<SettingsMenuApp*>(context);
    const bool select = event->key == InputKeyOk || event->key == InputKeyStart;
    if (event->key != InputKeyBack && !select) return false;
    if (select && app->front_title == nullptr) return false;
    if (event->type == InputTypeShort) dexi_message_queue_put(app->input_queue, event, 0);
    return true;
}

void on_input_queue(DexiMessageQueue* queue, void* context) {
    auto* app = static_cast<SettingsMenuApp*>(context);
    InputEvent event{};
    while (dexi_message_queue_get(queue, &event, 0) == DexiStatusOk) {
        if (event.key == InputKeyBack) {
            // Started on the menu (back from an entry), Back still leads to the title.
            if (!scene_manager_handle_back_event(app->scenes)) scene_manager_next_scene(app->scenes, SettingsMenuSceneStart);
        } else if (scene_manager_get_current_scene_id(app->scenes) == SettingsMenuSceneStart) {
            scene_manager_handle_custom_event(app->scenes, SettingsMenuCustomEventOk);
        }
    }
}

void on_loop_event(uint32_t events, void* context) {
    auto* app = static_cast<SettingsMenuApp*>(context);
    for (uint32_t index = 0; index < kEntriesMax; ++index) {
        if (events & (SettingsMenuLoopEventChosenFirst << index)) {
            scene_manager_handle_custom_event(app->scenes, SettingsMenuCustomEventChosen + index);
        }
    }
    if ((events & SettingsMenuLoopEventAboutToExit) &&
        scene_manager_get_current_scene_id(app->scenes) == SettingsMenuSceneStart) {
        dexi_event_loop_timer_stop(app->background_timer);
        play_icon(app, "exit");
    }
}

// In the thread of whoever signals; only the loop is touched.
bool on_signal(uint32_t signal, void*, void* context) {
    auto* app = static_cast<SettingsMenuApp*>(context);
    if (signal == DexiSignalExit) {
        dexi_event_loop_stop(app->loop);
        return true;
    }
    if (signal == DexiSignalAboutToExit) {
        dexi_event_loop_set_custom_event(app->loop, SettingsMenuLoopEventAboutToExit);
        return true;
    }
    return false;
}

}  // namespace

int32_t settings_app(void* args) {
    auto* app = new SettingsMenuApp{};
    if (args != nullptr) app->selected_appid = static_cast<const char*>(args);
    app->gui = static_cast<Gui*>(dexi_record_open(RECORD_GUI));
    app->desktop = static_cast<Desktop*>(dexi_record_open(RECORD_DESKTOP));
    app->loop = dexi_event_loop_alloc();
    dexi_thread_set_signal_callback(dexi_thread_get_current(), on_signal, app);
    app->input_queue = dexi_message_queue_alloc(kInputQueueSize, sizeof(InputEvent));
    app->background_timer = dexi_event_loop_timer_alloc(app->loop, on_background_timer, DexiEventLoopTimerTypeOnce, app);
    dexi_event_loop_subscribe_message_queue(app->loop, app->input_queue, DexiEventLoopEventIn, on_input_queue, app);
    dexi_event_loop_set_custom_event_callback(app->loop, on_loop_event, app);
    app->scenes = scene_manager_alloc(kScenes, SettingsMenuSceneCount, app);
    GuiLayer* layer = gui_get_layer(app->gui, GuiLayerIdMain);
    gui_lock(app->gui);
    gui_layer_add_input_callback(layer, on_input, app);
    gui_unlock(app->gui);
    scene_manager_next_scene(app->scenes, app->selected_appid.empty() ? SettingsMenuSceneStart : SettingsMenuSceneMain);

    dexi_event_loop_run(app->loop);

    gui_lock(app->gui);
    gui_layer_remove_input_callback(layer, on_input);
    gui_unlock(app->gui);
    scene_manager_free(app->scenes);
    dexi_thread_set_signal_callback(dexi_thread_get_current(), nullptr, nullptr);
    dexi_event_loop_unsubscribe(app->loop, app->input_queue);
    dexi_event_loop_timer_free(app->background_timer);
    dexi_event_loop_free(app->loop);
    dexi_message_queue_free(app->input_queue);
    dexi_record_close(RECORD_DESKTOP);
    dexi_record_close(RECORD_GUI);
    delete app;
    return 0;
}
