// Clock: the clock alone, centred on the front display, with the saved switches; the back shows a
// mirror card of it headed "CLOCK".
#include "clock/clock_app_i.h"
#include "clock/clock_view.h"
#include "gui_modules/mirror_card.h"

namespace {

constexpr int32_t kCardX = 4;

struct ClockSceneData {
    ClockView* view;
    MirrorCard* card;
};

ClockSceneData* data_of(ClockApp* app) {
    return static_cast<ClockSceneData*>(scene_manager_get_scene_data(app->scenes, ClockSceneIdClock));
}

void refresh(ClockApp* app, ClockSceneData* data) {
    const DateTime local = clock_get_local_time(app);
    gui_lock(app->gui);
    clock_view_set_time(data->view, &local);
    gui_unlock(app->gui);
}

void enter(void* context) {
    auto* app = static_cast<ClockApp*>(context);
    ClockSceneData* data = data_of(app);
    dexi_mutex_acquire(app->settings_lock, DexiWaitForever);
    const ClockSettings settings = app->settings;
    dexi_mutex_release(app->settings_lock);
    gui_lock(app->gui);
    data->view = clock_view_alloc(app->front_window);
    clock_view_set_twelve_hour(data->view, app->twelve_hour);
    clock_view_set_show_date(data->view, settings.show_date);
    clock_view_set_show_seconds(data->view, settings.show_seconds);
    widget_set_align(clock_view_get_base(data->view), AlignCenter);
    data->card = mirror_card_alloc(gui_layer_get_root_widget(gui_get_layer(app->gui, GuiLayerIdMain), GuiDisplayIdBack));
    mirror_card_set_header_text(data->card, "CLOCK");
    mirror_card_set_show_footer(data->card, false);
    widget_set_align(mirror_card_get_base(data->card), AlignLeftMid);
    widget_set_pos(mirror_card_get_base(data->card), kCardX, 0);
    gui_unlock(app->gui);
    refresh(app, data);
}

bool on_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<ClockApp*>(context);
    if (event->type == SceneManagerEventTypeCustom && event->event == ClockCustomEventTick) {
        refresh(app, data_of(app));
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
    clock_set_nav_bar_visible(app, true);
}

}  // namespace

const Scene clock_scene_clock = {enter, exit_scene, on_event, sizeof(ClockSceneData)};
