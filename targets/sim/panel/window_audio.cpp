// The window's sound: mono 16-bit 44100 Hz, as the speaker plays it. The model delivers samples
// in device time, which in virtual time runs ahead of the sound card: what would queue up beyond
// a second is dropped rather than played minutes late.
#include "panel/window_audio.h"

#include <SDL2/SDL.h>

#include "models/speaker.h"

namespace {

constexpr int kRate = 44100;
constexpr Uint32 kQueueLimitBytes = kRate * sizeof(int16_t);  // one second

SDL_AudioDeviceID device = 0;

void play(const int16_t* samples, size_t count) {
    if (SDL_GetQueuedAudioSize(device) > kQueueLimitBytes) return;
    SDL_QueueAudio(device, samples, static_cast<Uint32>(count * sizeof(int16_t)));
}

}  // namespace

bool window_audio_open() {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    if (SDL_GetNumAudioDevices(0) <= 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    SDL_AudioSpec wanted{};
    wanted.freq = kRate;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = 1;
    wanted.samples = 1024;
    device = SDL_OpenAudioDevice(nullptr, 0, &wanted, nullptr, 0);
    if (device == 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    SDL_PauseAudioDevice(device, 0);
    speaker_model_set_sink(play);
    return true;
}
