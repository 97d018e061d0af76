// SetupTheme: the default theme and every readable theme folder on the card, on both displays;
// the chosen one becomes the slot's theme.
#include <initializer_list>
#include <cstdio>
#include <cstring>

#include "dexi/core/record.h"
#include "kuvo/kuvo_app_i.h"
#include "kuvo/kuvo_scene_list.h"
#include "storage/storage.h"
#include "widgets/theme_picker.h"

namespace {

// Lists the themes that can be read, shows the same list on both displays and stores the one
// picked. build_model fills one model before the pickers exist, and both then refer to it. Keys go
// from input_callback to the front picker alone, whose position is copied to the back one; its
// choice returns as a custom event carrying the index, which on_event checks and hands to choose.
// The model has to outlive both the pickers and the handling of the choice.
constexpr size_t kThemeNameBufferSize = 64;  // names up to 63 characters

struct SetupThemeSceneData {
    KuvoApp* app;
    ThemePickerModel* model;
    ThemePicker* front_picker;
    ThemePicker* back_picker;
};

SetupThemeSceneData* data_of(KuvoApp* app) {
    return static_cast<SetupThemeSceneData*>(scene_manager_get_scene_data(app->scene_manager, KuvoAppSceneIdSetupTheme));
}

// One theme object is the buffer for each read and is freed at the end, so the model cannot depend
// on it afterwards. The default goes in before the card is touched: if the themes folder does not
// open, the list still has that one item, at index 0.
void build_model(ThemePickerModel* model) {
    KuvoTheme* theme = kuvo_theme_alloc_default();
    theme_picker_model_add_item(model, theme);
    auto* storage = static_cast<Storage*>(dexi_record_open(RECORD_STORAGE));
    File* dir = storage_file_alloc(storage);
    if (storage_dir_open(dir, KUVO_THEMES_DIR)) {
        FileInfo info;
        char name[kThemeNameBufferSize];
        while (storage_dir_read(dir, &info, name, sizeof(name))) {
            if (!file_info_is_dir(&info) || std::strlen(name) + 1 >= sizeof(name)) continue;
            if (std::strcmp(name, KUVO_THEME_DEFAULT_NAME) == 0) continue;  // listed first already
            // A folder that fails to read is left out and the scan goes on.
            if (kuvo_theme_read(theme, name)) theme_picker_model_add_item(model, theme);
        }
    }
    storage_dir_close(dir);
    storage_file_free(dir);
    dexi_record_close(RECORD_STORAGE);
    kuvo_theme_free(theme);
}

// GUI thread: the front picker reports the chosen index.
void theme_chosen(uint32_t index, void* context) {
    kuvo_send_custom_event_from_gui(static_cast<SetupThemeSceneData*>(context)->app, index);
}

bool input_callback(const InputEvent* event, void* context) {
    auto* data = static_cast<SetupThemeSceneData*>(context);
    if (event->key == InputKeyBack) return false;  // Back leaves the scene without choosing
    const bool consumed = theme_picker_input(data->front_picker, event);
    // The back picker gets no keys of its own, so it is set to the front one's index after each
    // consumed key.
    if (consumed) theme_picker_set_current_item(data->back_picker, theme_picker_get_current_item(data->front_picker));
    return consumed;
}

void enter(void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    SetupThemeSceneData* data = data_of(app);
    data->app = app;
    data->model = theme_picker_model_alloc();
    // Done before the lock is taken, so reading the card does not hold up the GUI.
    build_model(data->model);
    const int32_t current = theme_picker_model_get_item_index(data->model, app->theme);
    KuvoGuiLock lock(app);
    data->front_picker = theme_picker_alloc(app->front_window);
    data->back_picker = theme_picker_alloc(app->back_window);
    for (ThemePicker* picker : {data->front_picker, data->back_picker}) {
        theme_picker_set_model(picker, data->model);
        // A negative index means the theme in use is not in the list, for example when its folder
        // is gone; the pickers then keep their starting position.
        if (current >= 0) theme_picker_set_current_item(picker, static_cast<uint32_t>(current));
    }
    // Keys go to the front picker through this scene's callback.
    widget_set_input_feed_callback(theme_picker_get_base(data->front_picker), nullptr);
    widget_set_input_feed_callback(theme_picker_get_base(data->back_picker), nullptr);
    theme_picker_set_callback(data->front_picker, theme_chosen, data);
    gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), input_callback, data);
}

void choose(KuvoApp* app, SetupThemeSceneData* data, uint32_t index) {
    // The theme belongs to the model, which exit_scene frees when the scene is left, so its uses
    // have to come before the switch at the end.
    const KuvoTheme* theme = theme_picker_model_get_item(data->model, index);
    KuvoTimerPreset preset;
    // Starts from the stored preset, so only the theme name changes and the timer settings stay as
    // they were.
    kuvo_get_timer_preset(app, &preset);
    snprintf(preset.app_config.theme_name, sizeof(preset.app_config.theme_name), "%s", kuvo_theme_get_name(theme));
    kuvo_theme_set(app->theme, theme);
    app->config = preset.app_config;
    kuvo_set_timer_preset(app, &preset);
    // on_event pops the location only for Back, so this way out has to pop it here.
    kuvo_pop_location(app);
    scene_manager_previous_scene(app->scene_manager);
}

bool on_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    if (event->type == SceneManagerEventTypeBack) {
        kuvo_pop_location(app);
        return false;
    }
    SetupThemeSceneData* data = data_of(app);
    if (event->type != SceneManagerEventTypeCustom || event->event >= KuvoCustomEventIndexMax) return false;
    if (event->event >= theme_picker_model_get_item_count(data->model)) return false;
    choose(app, data, event->event);
    return true;
}

void exit_scene(void* context) {
    auto* app = static_cast<KuvoApp*>(context);
    SetupThemeSceneData* data = data_of(app);
    {
        KuvoGuiLock lock(app);
        gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), input_callback);
        // The pickers go before the model they were given.
        theme_picker_free(data->front_picker);
        theme_picker_free(data->back_picker);
    }
    theme_picker_model_free(data->model);
    data->model = nullptr;
}

}  // namespace

const Scene kuvo_scene_setup_theme = {enter, exit_scene, on_event, sizeof(SetupThemeSceneData)};
