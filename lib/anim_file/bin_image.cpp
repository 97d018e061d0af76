// The ".bin" image checks and row decoding.
#include "anim_file/bin_image.h"

#include <cstring>

namespace {

// Checks a still image's header against the number of bytes at hand, finds the palette and rows
// inside the caller's bytes and turns rows into 32-bit pixels. bin_image_parse sets its pointers
// only after the header check passes. bin_image_decode_row checks no bounds itself, so it needs an
// image parsed with Ok, a row below the height and room for one width of pixels. The size helpers
// serve both the check and the parse, so the two agree on where the rows begin.
constexpr size_t kPaletteSizeI1 = 8;

// Indexed by the value of BinImageProblem, so the texts must keep the order and number of the
// enum.
constexpr const char* kProblemTexts[] = {
    "ok", "shorter than its header", "wrong magic", "unknown colour format", "unknown flags",
    "width or height out of range", "stride too small for the width", "pixels do not match the file's length",
};

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

uint32_t argb(uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
    return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | b;
}

// Entries are stored blue first: the bytes 10 20 30 FF (hex) give 0xFF302010.
uint32_t palette_colour(const uint8_t* entry) { return argb(entry[3], entry[2], entry[1], entry[0]); }

// 0 means an unknown format, but also I1, whose pixels are smaller than a byte; known_format and
// bin_image_min_stride therefore deal with I1 before they ask here.
size_t bytes_per_pixel(uint8_t format) {
    switch (format) {
    case BinImageFormatL8:
    case BinImageFormatA8: return 1;
    case BinImageFormatRgb565: return 2;
    case BinImageFormatRgb888: return 3;
    case BinImageFormatArgb8888:
    case BinImageFormatXrgb8888: return 4;
    default: return 0;
    }
}

bool known_format(uint8_t format) { return format == BinImageFormatI1 || bytes_per_pixel(format) != 0; }

}  // namespace

const char* bin_image_problem_text(BinImageProblem problem) { return kProblemTexts[static_cast<size_t>(problem)]; }

void bin_image_header_encode(const BinImageHeader& header, uint8_t bytes[kBinImageHeaderSize]) {
    bytes[0] = header.magic;
    bytes[1] = header.format;
    put16(bytes + 2, header.flags);
    put16(bytes + 4, header.width);
    put16(bytes + 6, header.height);
    put16(bytes + 8, header.stride);
    put16(bytes + 10, header.reserved);
}

size_t bin_image_prefix_size(uint8_t format) {
    return kBinImageHeaderSize + (format == BinImageFormatI1 ? kPaletteSizeI1 : 0);
}

size_t bin_image_min_stride(uint8_t format, uint16_t width) {
    // Rounds up to whole bytes: 9 pixels need (9 + 7) / 8 = 2.
    if (format == BinImageFormatI1) return (width + 7u) / 8u;
    return bytes_per_pixel(format) * width;
}

BinImageProblem bin_image_check_header(const uint8_t* bytes, size_t size, BinImageHeader* header) {
    // Must come before the fields are read, which touches all twelve bytes.
    if (size < kBinImageHeaderSize) return BinImageProblem::TooShort;
    *header = {bytes[0], bytes[1], le16(bytes + 2), le16(bytes + 4), le16(bytes + 6), le16(bytes + 8), le16(bytes + 10)};
    if (header->magic != kBinImageMagic) return BinImageProblem::Magic;
    if (!known_format(header->format)) return BinImageProblem::Format;
    if (header->flags != 0 || header->reserved != 0) return BinImageProblem::Flags;
    if (header->width == 0 || header->height == 0 || header->width > kBinImageMaxSide ||
        header->height > kBinImageMaxSide) {
        return BinImageProblem::Size;
    }
    // A larger stride is allowed and leaves padding: 3 RGB888 pixels need 9 bytes, so a stride of
    // 12 has three unused ones. A smaller stride would make the last row read past the end of the
    // file.
    if (header->stride < bin_image_min_stride(header->format, header->width)) return BinImageProblem::Stride;
    // The product fits 32 bits, as a 16-bit stride and at most 1024 rows give no more than
    // 67107840.
    const size_t expected = bin_image_prefix_size(header->format) + static_cast<size_t>(header->stride) * header->height;
    if (size != expected) return BinImageProblem::Length;
    return BinImageProblem::Ok;
}

BinImageProblem bin_image_parse(const uint8_t* bytes, size_t size, BinImage* image) {
    const BinImageProblem problem = bin_image_check_header(bytes, size, &image->header);
    if (problem != BinImageProblem::Ok) return problem;
    const bool indexed = image->header.format == BinImageFormatI1;
    image->palette = indexed ? bytes + kBinImageHeaderSize : nullptr;
    image->pixels = bytes + bin_image_prefix_size(image->header.format);
    return BinImageProblem::Ok;
}

void bin_image_decode_row(const BinImage& image, uint16_t row, uint32_t* out) {
    const BinImageHeader& h = image.header;
    // Steps by the stride and not by the width, which skips the padding.
    const uint8_t* p = image.pixels + static_cast<size_t>(row) * h.stride;
    for (uint16_t x = 0; x < h.width; ++x) {
        switch (h.format) {
        case BinImageFormatL8: out[x] = argb(0xff, p[x], p[x], p[x]); break;
        case BinImageFormatA8: out[x] = argb(p[x], 0xff, 0xff, 0xff); break;
        case BinImageFormatI1: {
            // The first pixel is the top bit: x = 10 lies in byte 1 and is shifted down by 7 - 2 =
            // 5.
            const bool set = (p[x / 8] >> (7 - x % 8)) & 1;
            out[x] = palette_colour(image.palette + (set ? 4 : 0));
            break;
        }
        case BinImageFormatRgb565: {
            const uint16_t v = le16(p + 2 * x);
            const uint8_t r = static_cast<uint8_t>((v >> 11) & 0x1f), g = static_cast<uint8_t>((v >> 5) & 0x3f),
                          b = static_cast<uint8_t>(v & 0x1f);
            // The top bits are repeated in the empty low ones to reach the full range: red 31
            // gives 248 | 7 = 255, while a shift alone would stop at 248.
            out[x] = argb(0xff, static_cast<uint8_t>(r << 3 | r >> 2), static_cast<uint8_t>(g << 2 | g >> 4),
                          static_cast<uint8_t>(b << 3 | b >> 2));
            break;
        }
        case BinImageFormatRgb888: out[x] = argb(0xff, p[3 * x + 2], p[3 * x + 1], p[3 * x]); break;
        case BinImageFormatArgb8888: out[x] = argb(p[4 * x + 3], p[4 * x + 2], p[4 * x + 1], p[4 * x]); break;
        case BinImageFormatXrgb8888: out[x] = argb(0xff, p[4 * x + 2], p[4 * x + 1], p[4 * x]); break;
        default: out[x] = 0; break;
        }
    }
}
