// Reading the sources of assets: PNG pictures (libspng), animated GIFs (giflib) and WAV sounds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// 8-bit RGBA, rows top to bottom.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
};

struct AnimationSource {
    std::vector<Picture> frames;
    std::vector<int> delays_ms;
};

// Each returns false with `problem` set when the file cannot be read as that kind.
bool read_png(const std::string& path, Picture* picture, std::string* problem);
bool write_png(const std::string& path, const Picture& picture, std::string* problem);
bool read_gif(const std::string& path, AnimationSource* animation, std::string* problem);
// Mono signed 16-bit PCM at 44100 samples per second; the samples' bytes as stored.
bool read_wav(const std::string& path, std::vector<uint8_t>* samples, std::string* problem);
