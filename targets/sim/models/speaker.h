// The speaker behind the serial audio interface: a circular DMA reader that takes each half of
// the device's buffer as it starts playing, reports it played after 2048 / 44100 s (for a 4096
// sample buffer) of device time, and keeps what was played (for tests, and as a WAV file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Called on a model thread when a half has been played: 0 the first half, 1 the second.
using SpeakerHalfPlayed = std::function<void(int half)>;

// Wiring done by the board layer.
void speaker_model_set_buffer(const int16_t* buffer, size_t samples);
void speaker_model_start(SpeakerHalfPlayed on_half_played);
void speaker_model_stop();
bool speaker_model_playing();

// Every sample played since the machine started (tests), bounded to the last ten minutes.
std::vector<int16_t> speaker_model_played();
void speaker_model_clear_played();

// Writes everything played, as a mono 16-bit 44100 Hz WAV file, to `path` (updated as sound
// plays; silence between sounds is not written). False if the file cannot be created.
bool speaker_model_record_to_wav(const std::string& path);
// Another listener of played samples (the simulator's window plays them through the host).
void speaker_model_set_sink(std::function<void(const int16_t* samples, size_t count)> sink);
