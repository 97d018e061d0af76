// Still images (".bin"): the widget toolkit's binary image file, a 12-byte header and the pixel
// rows. Every field is checked against the file's length before a pixel is read, since images
// arrive from the network as well as from the factory's asset bundle.
//
// Header (little-endian): magic 0x19, colour format, flags (u16, 0), width (u16), height (u16),
// stride (u16, bytes per row), reserved (u16, 0). An indexed 1-bit image carries its two palette
// colours (blue, green, red, alpha) before the rows.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kBinImageHeaderSize = 12;
constexpr uint8_t kBinImageMagic = 0x19;
constexpr uint16_t kBinImageMaxSide = 1024;

enum BinImageFormat : uint8_t {
    BinImageFormatL8 = 0x06,        // gray, one byte a pixel
    BinImageFormatI1 = 0x07,        // two palette colours, one bit a pixel, first pixel in bit 7
    BinImageFormatA8 = 0x0E,        // alpha only, one byte a pixel
    BinImageFormatRgb888 = 0x0F,    // blue, green, red
    BinImageFormatArgb8888 = 0x10,  // blue, green, red, alpha
    BinImageFormatXrgb8888 = 0x11,  // blue, green, red, unused
    BinImageFormatRgb565 = 0x12,    // 16-bit little-endian, red in the top five bits
};

struct BinImageHeader {
    uint8_t magic;
    uint8_t format;
    uint16_t flags;
    uint16_t width;
    uint16_t height;
    uint16_t stride;
    uint16_t reserved;
};

enum class BinImageProblem : uint8_t {
    Ok,
    TooShort,
    Magic,
    Format,
    Flags,
    Size,
    Stride,
    Length,
};

// A parsed image; `palette` and `pixels` point into the caller's bytes.
struct BinImage {
    BinImageHeader header;
    const uint8_t* palette;  // I1 only: 8 bytes
    const uint8_t* pixels;
};

const char* bin_image_problem_text(BinImageProblem problem);
void bin_image_header_encode(const BinImageHeader& header, uint8_t bytes[kBinImageHeaderSize]);
// Bytes before the rows (header and palette) and the smallest stride for the format and width.
size_t bin_image_prefix_size(uint8_t format);
size_t bin_image_min_stride(uint8_t format, uint16_t width);

// Checks the header against the file's `size` (the file must be exactly header, palette and
// height × stride bytes).
BinImageProblem bin_image_check_header(const uint8_t* bytes, size_t size, BinImageHeader* header);
BinImageProblem bin_image_parse(const uint8_t* bytes, size_t size, BinImage* image);

// One row as straight-alpha 32-bit pixels 0xAARRGGBB (A8 gives white with that alpha; L8 gray).
void bin_image_decode_row(const BinImage& image, uint16_t row, uint32_t* out);
