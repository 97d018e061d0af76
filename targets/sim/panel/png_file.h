// PNG files of the simulator's pictures (libspng): 8-bit RGB or gray, written atomically (a
// temporary name, then renamed), and read back by tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PngImage {
    int width = 0;
    int height = 0;
    int channels = 0;  // 1 gray, 3 RGB
    std::vector<uint8_t> pixels;
};

// `pixels` holds width x height x channels bytes, row by row. False (with `error` set) on failure.
bool png_file_write(const std::string& path, const PngImage& image, std::string* error = nullptr);
// Reads any PNG as 8-bit RGB (channels 3). False when it is not a readable PNG.
bool png_file_read_rgb(const std::string& path, PngImage* image);
