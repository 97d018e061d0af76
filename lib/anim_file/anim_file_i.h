// The animation file's state, shared by the loader and the sequencer.
#pragma once

#include "anim_file/anim_file.h"

struct AnimFileRange {
    uint32_t start;
    uint32_t end;
    uint32_t start_offset;
    uint8_t start_duration_override;
    uint8_t flags;  // AnimFilePlayFlag bits
};

struct AnimFileMeta {
    AnimFileHeader header;
    AnimFileInfo info;
    uint8_t* sections;  // the sections chunk
    AnimFileColorFormat color_format;
};

struct AnimFileImg {
    uint8_t* encoded_buffer;  // max_encoded_length bytes, when not 0
    uint8_t* packed_buffer;   // one Gray4 picture, for Gray4 files
    uint8_t* color_buffer;    // the caller's output
};

struct AnimFileSeq {
    uint32_t requested_file_frame;  // offset of the frame header to show
    uint32_t loaded_file_frame;     // offset of the frame now decoded
    AnimFileFrameHeader frame_hdr;
    uint32_t disp_frame_idx;
    uint32_t last_disp_frame;
    uint32_t remaining_duration;
    uint8_t flags;  // gathered until the next report
};

struct AnimFileStart {
    AnimFileRange active;
    AnimFileRange pending;
    bool is_pending;
};

struct AnimFile {
    AnimFileSource source;
    AnimFileMeta meta;
    AnimFileImg img;
    AnimFileSeq seq;
    AnimFileStart start;
    bool default_ok;  // scratch of the open checks
};

constexpr uint32_t kAnimFileNoFrame = UINT32_MAX;

void anim_file_seq_init(AnimFile* anim);

// A misuse (null argument, no output buffer) stops the system; defined by the image or the tool.
[[noreturn]] void anim_file_misuse();
#define anim_file_check(condition)       \
    do {                                 \
        if (!(condition)) anim_file_misuse(); \
    } while (0)
