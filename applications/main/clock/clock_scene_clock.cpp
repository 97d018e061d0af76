// Clock: the clock alone, centred on the front display, with the saved switches; the back shows a
// mirror card of it headed "CLOCK".
#include "clock/clock_app_i.h"
#include "clock/clock_face.h"
#include "gui_modules/mirror_card.h"

namespace {

// Shows one clock view on the front window and a mirror card on the back display. enter builds
// both, each tick refreshes the view, and exit_scene frees them and brings the navigation header
// back. The pointers live in scene data held by the scene manager, sized by the last field of
// clock_scene_clock.
constexpr int32_t kCardX = 4;

struct ClockSceneData {
    ClockView* view;
    MirrorCard* card;
};

ClockSceneData* data_of(ClockApp* app) {
    return static_cast<ClockSceneData*>(scene_manager_get_scene_data(app->scenes, ClockSceneIdClock));
}

void enter(void* context) {
    auto* app = static_cast<ClockApp*>(context);
    ClockSceneData* data = data_of(app);
    // Fetched before the GUI lock: waiting for the settings lock inside it is the setup scene's
    // order, and the reverse nesting could deadlock.
    const ClockSettings settings = clock_face_settings(app);
    gui_lock(app->gui);
    data->view = clock_face_alloc(app, settings, AlignCenter);
    // Placed on the display's root, not in back_window, so the header's column doesn't lay it out.
    data->card = mirror_card_alloc(gui_layer_get_root_widget(gui_get_layer(app->gui, GuiLayerIdMain), GuiDisplayIdBack));
    mirror_card_set_header_text(data->card, "CLOCK");
    mirror_card_set_show_footer(data->card, false);
    widget_set_align(mirror_card_get_base(data->card), AlignLeftMid);
    widget_set_pos(mirror_card_get_base(data->card), kCardX, 0);
    gui_unlock(app->gui);
    // Sets the time at once instead of at the next tick. It comes after the unlock because it
    // takes the GUI lock itself.
    clock_face_refresh(app, data->view);
}

bool on_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<ClockApp*>(context);
    if (event->type == SceneManagerEventTypeCustom && event->event == ClockCustomEventTick) {
        clock_face_refresh(app, data_of(app)->view);
        return true;
    }
    return false;
}

void exit_scene(void* context) {
    auto* app = static_cast<ClockApp*>(context);
    ClockSceneData* data = data_of(app);
    gui_lock(app->gui);
    mirror_card_free(data->card);
    clock_view_free(data->view);
    gui_unlock(app->gui);
    // Undoes the hiding done by the main scene's Start or by a start with skip_menu.
    clock_set_nav_bar_visible(app, true);
}

}  // namespace

const Scene clock_scene_clock = {enter, exit_scene, on_event, sizeof(ClockSceneData)};
