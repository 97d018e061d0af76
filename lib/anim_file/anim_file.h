// Animation files (".anim"): opening with every structural check, named sections, and the frame
// sequencer that advances one display frame per call and decodes only when the picture changes.
//
// Not thread-safe: one thread (the GUI thread for the player) uses an AnimFile at a time. Every
// failure logs "Load error" at Error with tag "AnimFile".
#pragma once

#include <cstddef>
#include <cstdint>

#include "anim_file/anim_file_format.h"

typedef struct Storage Storage;
typedef struct AnimFile AnimFile;

struct AnimFileInfo {
    uint32_t width;
    uint32_t height;
    uint32_t fps;
    uint32_t frames;           // display frames
    size_t out_buffer_size;    // width × height × 3
};

enum AnimFilePlayFlag : uint8_t {
    AnimFilePlayFlagNone = 0,
    AnimFilePlayFlagFinishCurrent = 1,  // switch once the playing range reached its last frame
    AnimFilePlayFlagLoop = 2,
};

enum AnimFileFrameFlag : uint8_t {
    AnimFileFrameFlagNone = 0,
    AnimFileFrameFlagError = 1,
    AnimFileFrameFlagLast = 2,
    AnimFileFrameFlagFinished = 4,
    AnimFileFrameFlagLooping = 8,
    AnimFileFrameFlagSwitchToRequested = 16,
    AnimFileFrameFlagNoChange = 32,
};

struct AnimFileFrameInfo {
    uint8_t flags;   // AnimFileFrameFlag bits
    uint32_t index;  // display frame now on screen
};

// Where the bytes come from: the storage service on the device, memory in tools and fuzzing.
struct AnimFileSource {
    uint64_t size;
    // Reads exactly `length` bytes at `offset`; false on any failure.
    bool (*read)(void* context, uint64_t offset, void* buffer, size_t length);
    void (*close)(void* context);
    void* context;
};

#ifdef __cplusplus
extern "C" {
#endif

// Opens `path` through the storage service. Null (after "Load error") when the file is missing or
// breaks any rule of the format.
AnimFile* anim_file_alloc(Storage* storage, const char* path);
void anim_file_free(AnimFile* anim);
AnimFileInfo anim_file_info(AnimFile* anim);
// The buffer of out_buffer_size bytes that receives each picture (RGB888: blue, green, red).
void anim_file_set_out_buf(AnimFile* anim, uint8_t* buffer);
// Plays the last section named `name`; false when there is none.
bool anim_file_set_section(AnimFile* anim, uint8_t flags, const char* name);
// Advances one display frame.
AnimFileFrameInfo anim_file_frame(AnimFile* anim);

#ifdef __cplusplus
}
#endif

// Opens from any source (the source is closed when the open fails or the file is freed).
// `problem`, when given, receives why it did not open.
AnimFile* anim_file_alloc_from_source(const AnimFileSource& source, AnimFileProblem* problem = nullptr);

// Reports a load failure (the firmware logs; tools may print). Defined by the image or the tool.
void anim_file_report_load_error(AnimFileProblem problem);
