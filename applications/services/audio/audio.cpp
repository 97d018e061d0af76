// The audio service thread. The DMA interrupt only raises custom events (bit 1: the first half
// was played and wants new samples; bit 2: the second half); requests and refills all run in the
// "AudioSrv" thread, so the file, the buffer and the volume need no lock.
#include "audio/audio.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "dexi/core/api_lock.h"
#include "dexi/core/check.h"
#include "dexi/core/event_loop.h"
#include "dexi/core/log.h"
#include "dexi/core/record.h"
#include "dexi_hal/sai.h"
#include "storage/storage.h"
#include "toolbox/json_config.h"

namespace {

constexpr const char* kTag = "Audio";
constexpr const char* kVolumePath = "/data/audio.json";
constexpr const char* kVolumeKey = "volume";
constexpr float kDefaultVolume = 1.0f;
constexpr uint32_t kQueueLength = 8;
constexpr size_t kBufferSamples = 4096;
constexpr size_t kHalfSamples = kBufferSamples / 2;

enum AudioBufferIndex : uint32_t {
    AudioBufferIndexPing = 1,
    AudioBufferIndexPong = 2,
    AudioBufferIndexBoth = 3,
};

enum AudioMessageType : uint8_t {
    AudioMessageTypePlayFile = 0,
    AudioMessageTypeStop = 1,
    AudioMessageTypeSetVolume = 2,
    AudioMessageTypeGetVolume = 3,
};

struct AudioMessage {
    AudioMessageType type;
    DexiApiLock lock;
    bool* result;
    union {
        const char* file_name;
        float set_volume;
        float* get_volume;
    };
};

}  // namespace

struct Audio {
    DexiEventLoop* event_loop;
    DexiMessageQueue* message_queue;
    Storage* storage;
    File* file;
    DexiPubSub* event_pubsub;
    int16_t buffer[kBufferSamples];
    float volume;
    bool should_stop;
};

namespace {

void audio_buffer_callback(DexiHalSaiEvent event, void* context) {
    auto* audio = static_cast<Audio*>(context);
    dexi_event_loop_set_custom_event(audio->event_loop, 1u << event);
}

void audio_scale(Audio* audio, int16_t* samples, size_t count) {
    if (audio->volume >= 1.0f) return;
    for (size_t i = 0; i < count; ++i) {
        samples[i] = static_cast<int16_t>(std::lround(static_cast<float>(samples[i]) * audio->volume));
    }
}

// Reads the next samples of the file into the halves `fill`; the rest of each half is silence.
// Returns the bytes read.
size_t audio_load_file_data(Audio* audio, uint32_t fill) {
    int16_t* target = nullptr;
    size_t samples = 0;
    switch (fill) {
    case AudioBufferIndexPing: target = audio->buffer, samples = kHalfSamples; break;
    case AudioBufferIndexPong: target = audio->buffer + kHalfSamples, samples = kHalfSamples; break;
    case AudioBufferIndexBoth: target = audio->buffer, samples = kBufferSamples; break;
    default: dexi_crash("Invalid fill type");
    }
    const size_t bytes = storage_file_read(audio->file, target, samples * sizeof(int16_t));
    const size_t whole = bytes / sizeof(int16_t);
    // An odd trailing byte is no sample: it is dropped with the silence that follows.
    std::memset(target + whole, 0, (samples - whole) * sizeof(int16_t));
    audio_scale(audio, target, whole);
    return bytes;
}

void audio_finish(Audio* audio) {
    dexi_hal_sai_stop();
    if (storage_file_is_open(audio->file)) storage_file_close(audio->file);
    audio->should_stop = false;
}

void audio_refill(uint32_t events, void* context) {
    auto* audio = static_cast<Audio*>(context);
    if (audio->should_stop) {
        audio_finish(audio);
        return;
    }
    if (!storage_file_is_open(audio->file)) return;  // an event of a playback that already ended
    if (events >= AudioBufferIndexBoth) {
        // The refill fell a whole half behind: what stands in the buffer is no longer in order.
        // Silence keeps the speaker quiet until the refills catch up on the next event.
        dexi_log_print_format(DexiLogLevelWarn, kTag, "Possible SAI underrun");
        std::memset(audio->buffer, 0, sizeof(audio->buffer));
        return;
    }
    if (audio_load_file_data(audio, events) == 0) {
        // Nothing more to play: the half just taken back stays silent, and the next buffer event
        // ends the playback.
        audio->should_stop = true;
    }
}

bool audio_play(Audio* audio, const char* file_name) {
    dexi_hal_sai_stop();
    audio->should_stop = false;
    if (storage_file_is_open(audio->file) && !storage_file_close(audio->file)) return false;
    if (!storage_file_open(audio->file, file_name, FSAM_READ, FSOM_OPEN_EXISTING)) {
        dexi_log_print_format(DexiLogLevelError, kTag, "Failed to open file: %s", file_name);
        // A failed open still holds its registry entry, which would keep the path (and its folder)
        // from being deleted until the next play: the handle is closed here, not left open.
        if (storage_file_is_open(audio->file)) storage_file_close(audio->file);
        return false;
    }
    if (audio_load_file_data(audio, AudioBufferIndexBoth) == 0) {
        dexi_log_print_format(DexiLogLevelError, kTag, "Failed to load file data: %s", file_name);
        storage_file_close(audio->file);
        return false;
    }
    dexi_hal_sai_start();
    return true;
}

void audio_store_volume(Audio* audio, float volume) {
    audio->volume = volume;
    if (json_config_write_single_number(kVolumePath, kVolumeKey, volume) != JsonConfigStatusOk) {
        dexi_log_print_format(DexiLogLevelError, kTag, "Failed to save the volume");
    }
    AudioEvent event{AudioEventVolumeUpdate};
    dexi_pubsub_publish(audio->event_pubsub, &event);
}

void audio_handle_message(DexiMessageQueue* queue, void* context) {
    auto* audio = static_cast<Audio*>(context);
    AudioMessage message;
    dexi_check(dexi_message_queue_get(queue, &message, 0) == DexiStatusOk);
    bool result = true;
    switch (message.type) {
    case AudioMessageTypePlayFile: result = audio_play(audio, message.file_name); break;
    case AudioMessageTypeStop: audio->should_stop = true; break;
    case AudioMessageTypeSetVolume: audio_store_volume(audio, message.set_volume); break;
    case AudioMessageTypeGetVolume: *message.get_volume = audio->volume; break;
    default: dexi_crash("Unknown audio message");
    }
    if (message.result != nullptr) *message.result = result;
    if (message.lock != nullptr) dexi_api_lock_unlock(message.lock);
}

float audio_read_volume() {
    float volume = kDefaultVolume;
    json_config_read_single_number(kVolumePath, kVolumeKey, &volume, &kDefaultVolume);
    // A file edited by hand must not give a volume the service would refuse from a caller.
    if (!(volume >= 0.0f && volume <= 1.0f)) volume = kDefaultVolume;
    return volume;
}

Audio* audio_alloc() {
    auto* audio = static_cast<Audio*>(calloc(1, sizeof(Audio)));
    audio->event_loop = dexi_event_loop_alloc();
    audio->message_queue = dexi_message_queue_alloc(kQueueLength, sizeof(AudioMessage));
    audio->storage = static_cast<Storage*>(dexi_record_open(RECORD_STORAGE));
    audio->file = storage_file_alloc(audio->storage);
    audio->volume = audio_read_volume();
    dexi_event_loop_subscribe_message_queue(audio->event_loop, audio->message_queue, DexiEventLoopEventIn,
                                            audio_handle_message, audio);
    dexi_event_loop_set_custom_event_callback(audio->event_loop, audio_refill, audio);
    dexi_hal_sai_set_buffer(audio->buffer, kBufferSamples);
    dexi_hal_sai_set_callback(audio_buffer_callback, audio);
    audio->event_pubsub = dexi_pubsub_alloc();
    return audio;
}

void audio_send(Audio* audio, AudioMessage* message) {
    dexi_check(dexi_message_queue_put(audio->message_queue, message, DexiWaitForever) == DexiStatusOk);
    if (message->lock != nullptr) dexi_api_lock_wait_unlock_and_free(message->lock);
}

}  // namespace

int32_t audio_srv(void* p) {
    Audio* audio = audio_alloc();
    dexi_record_create(RECORD_AUDIO, audio);
    dexi_event_loop_run(audio->event_loop);
    return 0;
}

bool audio_play_file(Audio* audio, const char* file_name) {
    dexi_check(audio != nullptr && file_name != nullptr);
    bool result = false;
    AudioMessage message{};
    message.type = AudioMessageTypePlayFile;
    message.lock = dexi_api_lock_alloc_locked();
    message.result = &result;
    message.file_name = file_name;
    audio_send(audio, &message);
    return result;
}

void audio_stop(Audio* audio) {
    dexi_check(audio != nullptr);
    AudioMessage message{};
    message.type = AudioMessageTypeStop;
    audio_send(audio, &message);
}

void audio_set_volume(Audio* audio, float volume) {
    dexi_check(audio != nullptr);
    dexi_check(volume >= 0.0f && volume <= 1.0f);
    AudioMessage message{};
    message.type = AudioMessageTypeSetVolume;
    message.set_volume = volume;
    audio_send(audio, &message);
}

float audio_get_volume(Audio* audio) {
    dexi_check(audio != nullptr);
    float volume = 0;
    AudioMessage message{};
    message.type = AudioMessageTypeGetVolume;
    message.lock = dexi_api_lock_alloc_locked();
    message.get_volume = &volume;
    audio_send(audio, &message);
    return volume;
}

DexiPubSub* audio_get_pubsub(Audio* audio) {
    dexi_check(audio != nullptr);
    return audio->event_pubsub;
}
