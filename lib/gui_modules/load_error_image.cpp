// The load-error picture: a frame with a cross, so a missing file is visible on either display
// without reading the log.
#include "gui_modules/load_error_image.h"

#include <array>
#include <cstdint>

namespace {

constexpr int kSide = 9;
// One row per entry, the leftmost pixel in bit 8.
constexpr std::array<uint16_t, kSide> kRows = {
    0b111111111, 0b100000001, 0b101000101, 0b100101001, 0b100010001,
    0b100101001, 0b101000101, 0b100000001, 0b111111111,
};

constexpr std::array<uint8_t, kSide * kSide * 3> expand() {
    std::array<uint8_t, kSide * kSide * 3> pixels{};
    for(int y = 0; y < kSide; y++) {
        for(int x = 0; x < kSide; x++) {
            const uint8_t level = (kRows[y] >> (kSide - 1 - x)) & 1 ? 0xFF : 0x00;
            for(int c = 0; c < 3; c++) pixels[(y * kSide + x) * 3 + c] = level;
        }
    }
    return pixels;
}

constexpr std::array<uint8_t, kSide * kSide * 3> kPixels = expand();

const TkImageDescriptor kDescriptor = {
    TkColorFormatRgb888, kSide, kSide, kSide * 3, kPixels.data(), uint32_t(kPixels.size()),
};

}  // namespace

const TkImageDescriptor* load_error_image(void) {
    return &kDescriptor;
}
