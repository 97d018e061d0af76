// Encoding of frames and register writes for the LED driver chain.
#include "front_display/led_driver_encoding.h"

#include <cmath>
#include <cstring>

namespace {

// Builds the serial streams for the driver chain in two layers: put_word writes the data bits of a
// word, then latch enable bits are ORed into the clocks that need them. That order is fixed,
// because put_word overwrites whole bytes and would erase a latch set earlier. Frames also pass
// through two prepared tables, one giving the pixel for each transfer position and one giving the
// 16-bit level for each colour value.
constexpr float kGammaExponent = 1.0f / 0.35f;
constexpr int kWordClocks = 16;

// Nibble bits 3, 2, 1, 0 -> byte bits 6, 4, 2, 0 (the data line's clocks of one byte).
constexpr uint8_t kNibbleSpread[16] = {0x00, 0x01, 0x04, 0x05, 0x10, 0x11, 0x14, 0x15,
                                       0x40, 0x41, 0x44, 0x45, 0x50, 0x51, 0x54, 0x55};

// Latch enable during the last `clocks` clocks of the `size`-byte stream.
void set_latch_tail(uint8_t* stream, size_t size, unsigned clocks) {
    const size_t total = size * 4;
    for (size_t clock = total - clocks; clock < total; ++clock) {
        stream[clock / 4] |= static_cast<uint8_t>(0x80 >> (2 * (clock % 4)));
    }
}

// A byte's eight bits spread over two stream bytes, in stream order (the high nibble first).
struct ByteSpread {
    uint8_t bytes[256][2];
};
constexpr ByteSpread kByteSpread = [] {
    ByteSpread table{};
    for (int value = 0; value < 256; ++value) {
        table.bytes[value][0] = kNibbleSpread[value >> 4];
        table.bytes[value][1] = kNibbleSpread[value & 0xF];
    }
    return table;
}();

inline void put_word(uint8_t* out, uint16_t value) {
    std::memcpy(out, kByteSpread.bytes[value >> 8], 2);
    std::memcpy(out + 2, kByteSpread.bytes[value & 0xFF], 2);
}

}  // namespace

void led_driver_build_gamma(uint16_t gamma[kLedDriverGammaSize], uint8_t brightness) {
    const uint32_t percent = brightness > 100 ? 100 : brightness;
    // Full scale for this brightness: 43 % gives 43 * 65535 / 100 = 28180, which input 255 reaches
    // exactly, while input 0 stays 0.
    const uint32_t scale = percent * 65535 / 100;
    for (size_t i = 0; i < kLedDriverGammaSize; ++i) {
        const float level = std::pow(static_cast<float>(i) / 255.0f, kGammaExponent);
        gamma[i] = static_cast<uint16_t>(static_cast<float>(scale) * level);
    }
}

void led_driver_build_index(uint16_t index[kFrontDisplayPixels]) {
    for (size_t k = 0; k < kFrontDisplayPixels; ++k) {
        const size_t group = k / 3;
        const size_t pixel = k % 3;
        // The three pixels of a group lie 24 columns apart, the rightmost first. Group 0 takes x =
        // 48, 24 and 0 in row 15, so index[0] is 15 * 72 + 48 = 1128. Rows run from 15 down to 8,
        // then from 0 up to 7, before x moves on by one.
        const size_t x = group / 16 + 48 - 24 * pixel;
        const size_t j = group % 16;
        const size_t y = j < 8 ? 15 - j : j - 8;
        index[k] = static_cast<uint16_t>(y * kFrontDisplayWidth + x);
    }
}

void led_driver_encode_word(uint16_t value, uint8_t latch_clocks, uint8_t out[kLedDriverWordBytes]) {
    put_word(out, value);
    set_latch_tail(out, kLedDriverWordBytes, latch_clocks);
}

void led_driver_encode_buffer(const uint8_t* frame, const uint16_t gamma[kLedDriverGammaSize],
                              const uint16_t index[kFrontDisplayPixels], uint8_t stream[kLedDriverStreamSize]) {
    constexpr size_t kPixelBytes = 3 * kLedDriverWordBytes;
    uint8_t* out = stream;
    for (size_t group = 0; group < kLedDriverGroups; ++group) {
        for (size_t pixel = 0; pixel < 3; ++pixel) {
            const uint8_t* source = frame + index[group * 3 + pixel] * 3;
            if ((source[0] | source[1] | source[2]) == 0) {
                // The stream has to be cleared, not skipped, as it may still hold an earlier
                // frame.
                std::memset(out, 0, kPixelBytes);  // black needs no table lookups
            } else {
                put_word(out, gamma[source[0]]);
                put_word(out + 4, gamma[source[1]]);
                put_word(out + 8, gamma[source[2]]);
            }
            out += kPixelBytes;
        }
        out[-1] |= 0x02;  // data latch: latch enable on the last clock of the group's 9th word
    }
}

void led_driver_encode_register_write(LedDriverCommand command, const uint16_t data[3],
                                      uint8_t stream[kLedDriverRegisterStreamSize]) {
    led_driver_encode_word(0, LedDriverCmdPreactive, stream);
    uint8_t* out = stream + kLedDriverWordBytes;
    for (int group = 0; group < 3; ++group) {
        // data[2] leaves first in each group, so the last word, which carries the command's latch
        // clocks, holds data[0].
        for (int chip = 2; chip >= 0; --chip) {
            put_word(out, data[chip]);
            out += kLedDriverWordBytes;
        }
    }
    // A command longer than a word spreads over the last words (up to three).
    const unsigned clocks = command > 3 * kWordClocks ? 3 * kWordClocks : command;
    set_latch_tail(stream + kLedDriverWordBytes, kLedDriverRegisterStreamSize - kLedDriverWordBytes, clocks);
}
