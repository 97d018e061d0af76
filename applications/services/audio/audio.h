// The audio service ("AudioSrv", record "audio"): plays one sound file at a time through the
// speaker and keeps the device's volume in "/data/audio.json".
//
// Sound files are raw signed 16-bit little-endian mono samples at 44100 per second, no header.
// Play and get-volume wait for the service; stop and set-volume return at once.
#pragma once

#include <cstdint>

#include "cli/pipe.h"
#include "dexi/core/pubsub.h"
#include "dexi/core/string.h"

#define RECORD_AUDIO "audio"

typedef struct Audio Audio;

enum AudioEventType : uint8_t {
    AudioEventVolumeUpdate = 0,
};

struct AudioEvent {
    AudioEventType type;
};

#ifdef __cplusplus
extern "C" {
#endif

// Service entry (thread "AudioSrv").
int32_t audio_srv(void* p);

// Starts `file_name` from its first byte, replacing any sound that plays. True when it plays.
bool audio_play_file(Audio* audio, const char* file_name);
// Asks the playing sound to end (nothing happens when none plays).
void audio_stop(Audio* audio);
// 0.0 to 1.0 (anything else is a failed check): stored, saved and announced.
void audio_set_volume(Audio* audio, float volume);
float audio_get_volume(Audio* audio);
// AudioEvent channel.
DexiPubSub* audio_get_pubsub(Audio* audio);

// The "audio" command: "start <path>" or "stop".
void audio_cli(PipeSide* pipe, DexiString* args, void* context);

#ifdef __cplusplus
}
#endif
