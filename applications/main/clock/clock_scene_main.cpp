// Main: the clock on the left of the front display with the start menu's animation on the right,
// a fader between them; "Start" and "Setup" on the back.
#include "clock/clock_app_i.h"
#include "clock/clock_face.h"
#include "gui_modules/anim_menu.h"
#include "gui_modules/menu.h"
#include "gui_modules/overlap_fader.h"

namespace {

// Builds the clock, animated menu and fader on the front window and the real menu on the back. A
// choice travels from the back menu's callback in the GUI thread through the event queue to
// on_event, which switches scenes in the application's thread. Ticks arrive at the same handler
// and refresh the clock.
constexpr const char* kStartMenuPath = "/ext/apps_assets/shared/animations/start_menu_31x16.anim";
// Must equal the number of items added to back_menu: both menus follow the same keys, so differing
// counts would let their selections drift apart.
constexpr uint32_t kOptions = 2;
constexpr int32_t kFaderWidth = 10;

struct MainSceneData {
    ClockView* view;
    AnimMenu* front_menu;
    OverlapFader* fader;
    Menu* back_menu;
};

MainSceneData* data_of(ClockApp* app) {
    return static_cast<MainSceneData*>(scene_manager_get_scene_data(app->scenes, ClockSceneIdMain));
}

// GUI thread: both menus take the same keys; the back one reports the choice.
void chosen(uint32_t index, void* context) {
    // Only posts the choice. Changing scene right here would free the menu from within its own
    // callback and wait for a GUI lock already held. Index 0 is Start; any other index, here just
    // 1, is Setup.
    clock_send_custom_event(static_cast<ClockApp*>(context), index == 0 ? ClockCustomEventStart : ClockCustomEventSetup);
}

void enter(void* context) {
    auto* app = static_cast<ClockApp*>(context);
    MainSceneData* data = data_of(app);
    const ClockSettings settings = clock_face_settings(app);
    gui_lock(app->gui);
    data->view = clock_face_alloc(app, settings, AlignLeftMid);
    data->front_menu = anim_menu_alloc(app->front_window);
    anim_menu_set_source(data->front_menu, kStartMenuPath, kOptions);
    widget_set_align(anim_menu_get_base(data->front_menu), AlignRightMid);
    // Made after front_menu, since it is aligned to that menu's left side, where it covers a strip
    // 10 wide between clock and animation.
    data->fader = overlap_fader_alloc(app->front_window);
    Widget* fader = overlap_fader_get_base(data->fader);
    widget_set_width(fader, kFaderWidth);
    widget_set_height(fader, static_cast<int32_t>(kGuiFrontHeight));
    overlap_fader_align_to(data->fader, anim_menu_get_base(data->front_menu), OverlapFaderSideLeft);
    data->back_menu = menu_alloc(app->back_window);
    // The numbers 0 and 1 given to the two items are what chosen tells apart.
    menu_add_item(data->back_menu, "Start", nullptr, "/ext/apps_assets/shared/images/start_11x11.bin", 0, chosen, app);
    menu_add_item(data->back_menu, "Setup", nullptr, "/ext/apps_assets/shared/images/setup_11x11.bin", 1, chosen, app);
    gui_unlock(app->gui);
    clock_face_refresh(app, data->view);
}

bool on_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<ClockApp*>(context);
    if (event->type != SceneManagerEventTypeCustom) return false;
    switch (event->event) {
    case ClockCustomEventTick:
        clock_face_refresh(app, data_of(app)->view);
        return true;
    case ClockCustomEventStart:
        // Hidden here rather than in the clock scene, whose exit shows it again.
        clock_set_nav_bar_visible(app, false);
        scene_manager_next_scene(app->scenes, ClockSceneIdClock);
        return true;
    case ClockCustomEventSetup:
        gui_lock(app->gui);
        // Paired with the pop in the setup scene's exit_scene; one without the other would leave a
        // wrong path in the header. The lock is released before the scene change because the setup
        // scene's enter takes it.
        nav_bar_push_location(app->nav_bar, "SETUP");
        gui_unlock(app->gui);
        scene_manager_next_scene(app->scenes, ClockSceneIdSetup);
        return true;
    default:
        return false;
    }
}

void exit_scene(void* context) {
    auto* app = static_cast<ClockApp*>(context);
    MainSceneData* data = data_of(app);
    gui_lock(app->gui);
    // Frees in the reverse of creation, so the fader goes before the menu it is aligned to.
    menu_free(data->back_menu);
    overlap_fader_free(data->fader);
    anim_menu_free(data->front_menu);
    clock_view_free(data->view);
    gui_unlock(app->gui);
}

}  // namespace

const Scene clock_scene_main = {enter, exit_scene, on_event, sizeof(MainSceneData)};
