// The speaker model. Half boundaries are computed from the sample count since the start, so the
// buffer events keep the exact rate of 44100 samples per second in device time without drift.
#include "models/speaker.h"

#include <cstdio>
#include <deque>
#include <mutex>

#include "kernel/machine.h"

namespace {

constexpr uint64_t kSampleRate = 44100;
constexpr size_t kPlayedLimit = kSampleRate * 600;
constexpr uint64_t kUsPerSecond = 1000000;

struct Speaker {
    std::mutex lock;
    const int16_t* buffer = nullptr;
    size_t samples = 0;
    bool playing = false;
    uint64_t generation = 0;    // a new start forgets the events of the previous run
    MachineTime started_at = 0;
    uint64_t halves_done = 0;   // halves reported played since the start
    std::vector<int16_t> current;  // the half now playing, as the DMA took it
    MachineTime current_started_at = 0;
    SpeakerHalfPlayed on_half_played;
    std::deque<int16_t> played;
    std::function<void(const int16_t*, size_t)> sink;
    std::FILE* wav = nullptr;
    uint32_t wav_samples = 0;
};

Speaker& speaker() {
    static Speaker instance;
    return instance;
}

void write_le(std::FILE* file, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) std::fputc(static_cast<int>((value >> (8 * i)) & 0xff), file);
}

// The RIFF header with the current length: rewritten after each chunk so the file is always whole.
void wav_write_header(std::FILE* file, uint32_t samples) {
    const uint32_t data_bytes = samples * 2;
    std::fseek(file, 0, SEEK_SET);
    std::fputs("RIFF", file);
    write_le(file, 36 + data_bytes, 4);
    std::fputs("WAVEfmt ", file);
    write_le(file, 16, 4);
    write_le(file, 1, 2);  // PCM
    write_le(file, 1, 2);  // mono
    write_le(file, kSampleRate, 4);
    write_le(file, kSampleRate * 2, 4);
    write_le(file, 2, 2);
    write_le(file, 16, 2);
    std::fputs("data", file);
    write_le(file, data_bytes, 4);
    std::fseek(file, 0, SEEK_END);
}

// With the lock held: what was played of the current half goes out to the listeners.
void emit(Speaker& s, size_t count) {
    if (count > s.current.size()) count = s.current.size();
    for (size_t i = 0; i < count; ++i) s.played.push_back(s.current[i]);
    while (s.played.size() > kPlayedLimit) s.played.pop_front();
    if (s.sink) s.sink(s.current.data(), count);
    if (s.wav != nullptr) {
        for (size_t i = 0; i < count; ++i) write_le(s.wav, static_cast<uint16_t>(s.current[i]), 2);
        s.wav_samples += static_cast<uint32_t>(count);
        wav_write_header(s.wav, s.wav_samples);
        std::fflush(s.wav);
    }
}

MachineTime half_boundary(const Speaker& s, uint64_t half_index) {
    const uint64_t samples = half_index * (s.samples / 2);
    return s.started_at + samples * kUsPerSecond / kSampleRate;
}

// With the lock held: the DMA starts reading the half that plays next.
void take_next_half(Speaker& s) {
    const size_t half = s.samples / 2;
    const int16_t* from = s.buffer + (s.halves_done % 2) * half;
    s.current.assign(from, from + half);
    s.current_started_at = machine_now();
}

void schedule_next_boundary(Speaker& s);

void on_boundary(uint64_t generation) {
    Speaker& s = speaker();
    SpeakerHalfPlayed callback;
    int half = 0;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        if (!s.playing || generation != s.generation) return;
        emit(s, s.current.size());
        half = static_cast<int>(s.halves_done % 2);
        ++s.halves_done;
        take_next_half(s);
        schedule_next_boundary(s);
        callback = s.on_half_played;
    }
    if (callback) callback(half);
}

void schedule_next_boundary(Speaker& s) {
    const uint64_t generation = s.generation;
    machine_schedule_at(half_boundary(s, s.halves_done + 1), [generation] { on_boundary(generation); });
}

}  // namespace

void speaker_model_set_buffer(const int16_t* buffer, size_t samples) {
    Speaker& s = speaker();
    std::lock_guard<std::mutex> guard(s.lock);
    s.buffer = buffer;
    s.samples = samples;
}

void speaker_model_start(SpeakerHalfPlayed on_half_played) {
    Speaker& s = speaker();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.buffer == nullptr || s.samples < 2) return;
    ++s.generation;
    s.playing = true;
    s.on_half_played = std::move(on_half_played);
    s.started_at = machine_now();
    s.halves_done = 0;
    take_next_half(s);
    schedule_next_boundary(s);
}

void speaker_model_stop() {
    Speaker& s = speaker();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.playing) return;
    // The part of the half that went out before the stop was heard.
    const MachineTime elapsed = machine_now() - s.current_started_at;
    emit(s, static_cast<size_t>(elapsed * kSampleRate / kUsPerSecond));
    s.playing = false;
    ++s.generation;
}

bool speaker_model_playing() {
    Speaker& s = speaker();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.playing;
}

std::vector<int16_t> speaker_model_played() {
    Speaker& s = speaker();
    std::lock_guard<std::mutex> guard(s.lock);
    return {s.played.begin(), s.played.end()};
}

void speaker_model_clear_played() {
    Speaker& s = speaker();
    std::lock_guard<std::mutex> guard(s.lock);
    s.played.clear();
}

bool speaker_model_record_to_wav(const std::string& path) {
    Speaker& s = speaker();
    std::lock_guard<std::mutex> guard(s.lock);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    if (s.wav != nullptr) std::fclose(s.wav);
    s.wav = file;
    s.wav_samples = 0;
    wav_write_header(file, 0);
    std::fflush(file);
    return true;
}

void speaker_model_set_sink(std::function<void(const int16_t*, size_t)> sink) {
    Speaker& s = speaker();
    std::lock_guard<std::mutex> guard(s.lock);
    s.sink = std::move(sink);
}
