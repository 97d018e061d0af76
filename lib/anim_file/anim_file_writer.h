// Writes ".anim" files (the asset converter, tests): frames are given as decoded pictures in the
// file's format and coded raw or run-length; sections name display-frame ranges and get their
// frame offsets from the frames' durations. Section 0, "default" over the whole animation, is
// written first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "anim_file/anim_file_format.h"

struct AnimWriterFrame {
    std::vector<uint8_t> picture;  // RGB888 (blue, green, red) or packed Gray4
    uint8_t duration = 1;          // display frames
};

struct AnimWriterSection {
    std::string name;
    uint32_t start = 0;
    uint32_t end = 0;  // inclusive
    uint8_t duration_override = 0;
};

struct AnimWriterOptions {
    uint8_t width = 0;
    uint8_t height = 0;
    AnimFileColorFormat color_format = AnimFileColorFormatRgb888;
    uint8_t fps = 10;
    bool run_length = true;  // code a frame run-length when that is shorter
};

// The file's bytes; empty with `problem` set when the input cannot make a valid file.
std::vector<uint8_t> anim_file_write(const AnimWriterOptions& options, const std::vector<AnimWriterFrame>& frames,
                                     const std::vector<AnimWriterSection>& sections, std::string* problem);
