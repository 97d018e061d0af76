// Sound settings: one scene with a slider on each display. The front slider takes the keys and
// sets the volume; the back one follows the same keys.
#include "sound_settings/sound_settings.h"

#include <cmath>
#include <string>

#include "audio/audio.h"
#include "dexi/core/record.h"
#include "settings_helpers/settings_app_descriptor.h"
#include "settings_helpers/settings_frame.h"
#include "settings_helpers/slider_view.h"

namespace {

// Shows the volume as a percentage on two sliders and writes each change back to the audio
// service. On entry the service's volume is read once and rounded for the sliders; from then on a
// key moves the front slider, whose callback posts the percentage as an event, and on_event sets
// the volume and plays a sound on the application's thread. The sliders live from enter to
// exit_scene, which build and free them under the GUI lock.
constexpr const char* kAppId = "sound_settings";
constexpr const char* kImages = "/ext/apps_assets/sound_settings/images/";
constexpr const char* kChangeSound = "/ext/apps_assets/sound_settings/sounds/volume_change.snd";
constexpr uint32_t kQueueDepth = 8;
constexpr uint32_t kEventVolume = 1000;  // + the percentage

struct SoundSettings {
    SettingsFrame* frame;
    Audio* audio;
    SliderView* front;
    SliderView* back;
};

// The callers take c_str() of the temporary, which stays valid until the call it is passed to has
// ended.
std::string image(const char* name) {
    return std::string(kImages) + name;
}

// GUI thread: the value goes to the application's thread.
void on_change(int32_t value, void* context) {
    auto* app = static_cast<SoundSettings*>(context);
    settings_frame_send_event(app->frame, kEventVolume + uint32_t(value));
}

SliderView* slider(Widget* window, uint8_t percent, const char* display, SliderViewCallback callback, void* context) {
    SliderView* view = slider_view_alloc(window);
    slider_view_set_range(view, 0, 100);
    slider_view_set_step(view, 5);
    slider_view_set_suffix(view, "%");
    const bool front = display[0] == 'f';
    if (front) slider_view_set_bar_gradient(view, Color{0x24, 0x42, 0x10, 0xFF}, Color{0x4A, 0xA3, 0x16, 0xFF});
    slider_view_add_level_image(view, 100, image(front ? "speaker_front_100_8x8.bin" : "speaker_back_100_11x11.bin").c_str());
    slider_view_add_level_image(view, 1, image(front ? "speaker_front_50_8x8.bin" : "speaker_back_50_11x11.bin").c_str());
    slider_view_add_level_image(view, 0, image(front ? "speaker_front_mute_8x8.bin" : "speaker_back_mute_11x11.bin").c_str());
    slider_view_set_value(view, percent);
    // Set last: with no callback yet, the starting value can't come back as a change that would
    // set the volume and play the sound.
    slider_view_set_callback(view, callback, context);
    return view;
}

void enter(void* context) {
    auto* app = static_cast<SoundSettings*>(context);
    const uint8_t percent = sound_settings_volume_to_percent(audio_get_volume(app->audio));
    gui_lock(app->frame->gui);
    app->front = slider(app->frame->front_window, percent, "front", on_change, app);
    // Without a callback, or each key would post a second volume event.
    app->back = slider(app->frame->back_window, percent, "back", nullptr, nullptr);
    widget_set_padding(slider_view_get_base(app->back), 16, 16, 0, 0);
    gui_unlock(app->frame->gui);
}

bool on_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<SoundSettings*>(context);
    if (event->type != SceneManagerEventTypeCustom) return false;
    if (event->event == kSettingsFrameEventOk) {
        settings_frame_leave(app->frame);
        return true;
    }
    // Accepts 1000 to 1100. The check comes before the cast to uint8_t, which would turn an
    // unrelated number into a plausible percentage.
    if (event->event < kEventVolume || event->event > kEventVolume + 100) return false;
    // Set before playing, so the sound is heard at the new volume.
    audio_set_volume(app->audio, sound_settings_percent_to_volume(uint8_t(event->event - kEventVolume)));
    audio_play_file(app->audio, kChangeSound);
    return true;
}

void exit_scene(void* context) {
    auto* app = static_cast<SoundSettings*>(context);
    gui_lock(app->frame->gui);
    slider_view_free(app->front);
    slider_view_free(app->back);
    gui_unlock(app->frame->gui);
}

const Scene kScene{enter, exit_scene, on_event, 0};
const Scene* const kSceneTable[1] = {&kScene};

}  // namespace

uint8_t sound_settings_volume_to_percent(float volume) {
    // Written as a negation so that NaN, like zero and negative volumes, gives 0.
    if (!(volume > 0)) return 0;
    if (volume > 1) volume = 1;
    const int percent = int(std::lround(volume * 100));
    // Integer division rounds up to a multiple of 5: 42 gives 46 / 5 * 5 = 45, while 40 gives 44 /
    // 5 * 5 = 40. lround comes first, so a small float error such as 35.000001 doesn't turn 35
    // into 40.
    return uint8_t((percent + 4) / 5 * 5);
}

float sound_settings_percent_to_volume(uint8_t percent) {
    return float(percent) * 0.01f;
}

int32_t sound_settings_entry(void* argument) {
    if (SettingsAppDescriptor* descriptor = settings_app_descriptor_from(argument)) {
        Audio* audio = static_cast<Audio*>(dexi_record_open(RECORD_AUDIO));
        settings_app_descriptor_set_titles(descriptor, "Sound");
        settings_app_descriptor_set_icons(descriptor, "/ext/apps_assets/sound_settings/images/speaker_front_8x8.bin",
                                          "/ext/apps_assets/sound_settings/images/speaker_back_100_11x11.bin");
        dexi_string_printf(descriptor->menu_extra, "%hhu%%", sound_settings_volume_to_percent(audio_get_volume(audio)));
        dexi_record_close(RECORD_AUDIO);
        return 0;
    }
    auto* app = new SoundSettings{};
    app->audio = static_cast<Audio*>(dexi_record_open(RECORD_AUDIO));
    const SettingsFrameConfig config{kAppId, "SOUND", kQueueDepth, kSceneTable, 1, app};
    app->frame = settings_frame_alloc(&config);
    // on_event leaves the application on Ok and relies on this forwarding to see the key.
    settings_frame_forward_ok(app->frame, true);
    settings_frame_run(app->frame, 0);
    settings_frame_free(app->frame);
    dexi_record_close(RECORD_AUDIO);
    delete app;
    return 0;
}
