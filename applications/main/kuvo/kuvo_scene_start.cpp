// Start: the preset's slot becomes the timer's configuration; the owner starts a run or opens the
// setup.
#include "kuvo/kuvo_app_i.h"
#include "kuvo/kuvo_scene_list.h"

namespace {

enum StartOption : uint32_t {
    StartOptionStart = 0,
    StartOptionSetup = 1,
};

struct StartSceneData {
    KuvoApp* app;
    KuvoMenu* menu;
};

void menu_chosen(uint32_t index, void* context) {
    kuvo_send_custom_event_from_gui(static_cast<KuvoApp*>(context), index);
}

// GUI thread; the context is the scene's data, which outlives the callback.
bool input_callback(const InputEvent* event, void* context) {
    auto* data = static_cast<StartSceneData*>(context);
    KuvoApp* app = data->app;
    // Start on the start screen starts a run, as Ok on "Start" does.
    if (event->key == InputKeyStart && event->type == InputTypeShort) {
        kuvo_send_custom_event_from_gui(app, StartOptionStart);
        return true;
    }
    return kuvo_menu_input(data->menu, event);
}

void enter(void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    auto* data = static_cast<StartSceneData*>(scene_manager_get_scene_data(app->scene_manager, KuvoAppSceneIdStart));
    data->app = app;
    kuvo_timer_load_profile(app->timer, kuvo_get_global_preset(app)->profile_id);
    kuvo_load_app_config(app);
    kuvo_apply_app_config(app);
    kuvo_set_front_display_blanking(app, false);
    kuvo_set_status_lights(app, KuvoStatusLightsTypeOff);
    kuvo_set_matter(app, false);
    kuvo_set_priority(app, false);

    KuvoGuiLock lock(app);
    kuvo_nav_bar_reset(app->nav_bar);
    widget_set_visible(kuvo_timer_card_get_base(app->timer_card), false);
    widget_set_visible(kuvo_nav_bar_get_base(app->nav_bar), true);
    data->menu = kuvo_menu_alloc(app->front_window, app->back_window);
    kuvo_menu_add_item(data->menu, "Start", nullptr, nullptr, KUVO_SHARED_ASSETS_DIR "/images/start_11x11.bin");
    kuvo_menu_add_item(data->menu, "Setup", nullptr, nullptr, KUVO_SHARED_ASSETS_DIR "/images/setup_11x11.bin");
    kuvo_menu_set_callback(data->menu, menu_chosen, app);
    gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), input_callback, data);
    transition_overlay_start(app->transition_overlay);
}

void start_run(KuvoApp* app) {
    {
        KuvoGuiLock lock(app);
        widget_set_visible(kuvo_nav_bar_get_base(app->nav_bar), false);
        widget_set_visible(kuvo_timer_card_get_base(app->timer_card), true);
        kuvo_timer_card_show_header(app->timer_card, false);
        kuvo_timer_card_show_footer(app->timer_card, false);
    }
    kuvo_prepare_transition(app, KuvoTransitionTypeSelect);
    KuvoTimerRunInfo run_info;
    kuvo_timer_get_run_info(app->timer, &run_info);
    scene_manager_next_scene(app->scene_manager, run_info.config.mode == KuvoTimerModeInterval
                                                     ? KuvoAppSceneIdOverview
                                                     : KuvoAppSceneIdTimer);
}

bool on_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    if (event->type == SceneManagerEventTypeBack) return true;  // Start is the bottom: nothing to leave to
    if (event->type != SceneManagerEventTypeCustom) return false;
    if (event->event == StartOptionStart) {
        start_run(app);
        return true;
    }
    if (event->event == StartOptionSetup) {
        kuvo_push_location(app, "SETUP");
        scene_manager_next_scene(app->scene_manager, KuvoAppSceneIdSetup);
        return true;
    }
    return false;
}

void exit_scene(void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    auto* data = static_cast<StartSceneData*>(scene_manager_get_scene_data(app->scene_manager, KuvoAppSceneIdStart));
    KuvoGuiLock lock(app);
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), input_callback);
    kuvo_menu_free(data->menu);
    data->menu = nullptr;
}

}  // namespace

const Scene kuvo_scene_start = {enter, exit_scene, on_event, sizeof(StartSceneData)};
