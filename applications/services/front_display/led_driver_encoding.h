// The LED driver chain's serial format: 16-bit words, most significant bit first, four data-clock
// cycles per byte (bits 7, 5, 3, 1 latch enable; bits 6, 4, 2, 0 serial data). A command is the
// number of clocks latch enable stays high at the end of a word.
//
// Pure functions over caller-owned tables and buffers, shared by the driver and its tests.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kFrontDisplayWidth = 72;
constexpr int kFrontDisplayHeight = 16;
constexpr size_t kFrontDisplayPixels = kFrontDisplayWidth * kFrontDisplayHeight;
constexpr size_t kFrontDisplayFrameSize = kFrontDisplayPixels * 3;  // blue, green, red per pixel
constexpr size_t kLedDriverGroups = kFrontDisplayPixels / 3;          // three pixels per group
constexpr size_t kLedDriverWordBytes = 4;
constexpr size_t kLedDriverWordsPerGroup = 9;                         // one word per chip
constexpr size_t kLedDriverStreamSize = kLedDriverGroups * kLedDriverWordsPerGroup * kLedDriverWordBytes;
constexpr size_t kLedDriverRegisterStreamSize = (1 + kLedDriverWordsPerGroup) * kLedDriverWordBytes;
constexpr size_t kLedDriverGammaSize = 256;
static_assert(kLedDriverStreamSize == 13824);

enum LedDriverCommand : uint8_t {
    LedDriverCmdNone = 0,
    LedDriverCmdDataLatch = 1,
    LedDriverCmdWriteCfg5Dbg = 2,
    LedDriverCmdVsync = 3,
    LedDriverCmdWriteCfg1 = 4,
    LedDriverCmdReadCfg1 = 5,
    LedDriverCmdWriteCfg2 = 6,
    LedDriverCmdReadCfg2 = 7,
    LedDriverCmdWriteCfg3 = 8,
    LedDriverCmdReadCfg3 = 9,
    LedDriverCmdWriteCfg4 = 10,
    LedDriverCmdReadCfg4 = 11,
    LedDriverCmdEnOp = 12,
    LedDriverCmdDisOp = 13,
    LedDriverCmdPreactive = 14,
    LedDriverCmdMbist = 15,
};

// Vsync on its own: latch enable for 3 clocks, data 0.
constexpr uint8_t kLedDriverVsyncByte = 0xA8;

// Brightness (percent, above 100 taken as 100) folded into the gamma table.
void led_driver_build_gamma(uint16_t gamma[kLedDriverGammaSize], uint8_t brightness);
// Transfer position -> pixel index (y x 72 + x).
void led_driver_build_index(uint16_t index[kFrontDisplayPixels]);
// Encodes a frame (3456 bytes) into the chain's stream (13824 bytes).
void led_driver_encode_buffer(const uint8_t* frame, const uint16_t gamma[kLedDriverGammaSize],
                              const uint16_t index[kFrontDisplayPixels], uint8_t stream[kLedDriverStreamSize]);
// A register write: a preactive word, then three groups of data[2], data[1], data[0]; the command
// on the last clocks.
void led_driver_encode_register_write(LedDriverCommand command, const uint16_t data[3],
                                      uint8_t stream[kLedDriverRegisterStreamSize]);
// One word, with latch enable high during its last `latch_clocks` clocks (0..16).
void led_driver_encode_word(uint16_t value, uint8_t latch_clocks, uint8_t out[kLedDriverWordBytes]);
