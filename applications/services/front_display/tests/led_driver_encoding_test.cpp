// The chain's stream format: where a pixel's words land, the latch bits, the gamma table and the
// register writes, checked against the LED matrix model's decoder where the chips' view matters.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "front_display/led_driver_encoding.h"
#include "models/led_matrix/led_matrix.h"

namespace {

// Checks the LED chain encoder by building tables and a stream, then reading bits back. A data
// clock takes two stream bits, the lower carrying data and the upper the latch, so a 16-bit word
// fills four bytes. Tables holds the gamma and index tables that encode passes to the encoder
// along with a frame. word_data then recovers the words, while the latch tests mask the raw bytes
// with 0xAA.
struct Tables {
    uint16_t gamma[kLedDriverGammaSize];
    uint16_t index[kFrontDisplayPixels];
    explicit Tables(uint8_t brightness) {
        led_driver_build_gamma(gamma, brightness);
        led_driver_build_index(index);
    }
};

// The data bits of word `word` of the stream (latch bits masked off).
uint16_t word_data(const std::vector<uint8_t>& stream, size_t word) {
    uint16_t value = 0;
    for (size_t byte = 0; byte < 4; ++byte) {
        // Pairs are read from the top of the byte down, so the first clock ends up as the most
        // significant bit. The bytes 01 04 05 12 give the nibbles 1, 2, 3 and 4, hence 0x1234; the
        // latch bit in the last byte is skipped.
        for (int pair = 3; pair >= 0; --pair) value = static_cast<uint16_t>((value << 1) | ((stream[word * 4 + byte] >> (2 * pair)) & 1));
    }
    return value;
}

std::vector<uint8_t> encode(const std::vector<uint8_t>& frame, uint8_t brightness) {
    Tables tables(brightness);
    std::vector<uint8_t> stream(kLedDriverStreamSize);
    led_driver_encode_buffer(frame.data(), tables.gamma, tables.index, stream.data());
    return stream;
}

TEST(LedDriverEncoding, WhiteTopLeftPixelIsTheThirdPixelOfGroupEight) {
    std::vector<uint8_t> frame(kFrontDisplayFrameSize, 0);
    frame[0] = frame[1] = frame[2] = 0xFF;
    const std::vector<uint8_t> stream = encode(frame, 100);
    // A pixel takes three consecutive words, one per colour, so two pixels come before this one in
    // its group.
    constexpr size_t kFirstWord = 8 * kLedDriverWordsPerGroup + 2 * 3;  // group 8, pixel 2
    for (size_t word = 0; word < kLedDriverStreamSize / 4; ++word) {
        const bool lit = word >= kFirstWord && word < kFirstWord + 3;
        EXPECT_EQ(word_data(stream, word), lit ? 65535 : 0) << "word " << word;
    }
}

TEST(LedDriverEncoding, EveryGroupHasOneLatchOnTheLastClockOfItsNinthWord) {
    std::vector<uint8_t> frame(kFrontDisplayFrameSize);
    // The multiplier spreads varied byte values over the frame, so that data leaking into a latch
    // position would show up.
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 37);
    const std::vector<uint8_t> stream = encode(frame, 100);
    constexpr size_t kGroupBytes = kLedDriverWordsPerGroup * 4;
    for (size_t byte = 0; byte < stream.size(); ++byte) {
        const uint8_t latch_bits = stream[byte] & 0xAA;
        // 0x02 is the upper bit of the last pair in the byte, which is the group's final clock.
        EXPECT_EQ(latch_bits, byte % kGroupBytes == kGroupBytes - 1 ? 0x02 : 0x00) << "byte " << byte;
    }
    // The chips see 384 whole groups and nothing to refuse.
    const LedMatrixDecodeResult decoded = led_matrix_decode_standalone(stream.data(), stream.size());
    EXPECT_EQ(decoded.data_latches, kLedDriverGroups);
    EXPECT_EQ(decoded.refused, 0u);
}

TEST(LedDriverEncoding, GammaTableFoldsInTheBrightness) {
    const struct {
        uint8_t brightness;
        uint16_t last;
        uint16_t middle;  // entry 128
    } cases[] = {{100, 65535, 9146}, {50, 32767, 4573}, {0, 0, 0}, {200, 65535, 9146}};
    for (const auto& c : cases) {
        Tables tables(c.brightness);
        EXPECT_EQ(tables.gamma[0], 0) << int(c.brightness);
        EXPECT_EQ(tables.gamma[255], c.last) << int(c.brightness);
        EXPECT_NEAR(tables.gamma[128], c.middle, 2) << int(c.brightness);
    }
    Tables dark(0);
    for (uint16_t entry : dark.gamma) EXPECT_EQ(entry, 0);
}

TEST(LedDriverEncoding, WordsCarryTheirCommandOnTheLastClocks) {
    const struct {
        uint16_t value;
        uint8_t latch;
        std::array<uint8_t, 4> bytes;
    } cases[] = {
        {0x0000, 0, {0x00, 0x00, 0x00, 0x00}},
        {0xFFFF, 0, {0x55, 0x55, 0x55, 0x55}},
        {0x1234, 1, {0x01, 0x04, 0x05, 0x12}},
        {0x0000, 3, {0x00, 0x00, 0x00, 0x2A}},
        {0x0000, 14, {0x0A, 0xAA, 0xAA, 0xAA}},
    };
    for (const auto& c : cases) {
        std::array<uint8_t, 4> out{};
        led_driver_encode_word(c.value, c.latch, out.data());
        EXPECT_EQ(out, c.bytes) << std::hex << c.value << " latch " << std::dec << int(c.latch);
    }
}

TEST(LedDriverEncoding, RegisterWritesReachEveryChipInGroupOrder) {
    const uint16_t data[3] = {0x7FFF, 0x73FF, 0x5FFF};
    std::array<uint8_t, kLedDriverRegisterStreamSize> stream{};
    led_driver_encode_register_write(LedDriverCmdWriteCfg2, data, stream.data());
    const std::vector<uint8_t> words(stream.begin(), stream.end());
    EXPECT_EQ(word_data(words, 0), 0);
    // The three values go out last first and repeat three times: words 1, 2 and 3 carry data[2],
    // data[1] and data[0], and word 4 starts again with data[2].
    for (size_t word = 1; word <= 9; ++word) EXPECT_EQ(word_data(words, word), data[2 - (word - 1) % 3]) << word;
    // Latch enable: 14 clocks at the end of the preactive word, 6 at the end of the last word.
    EXPECT_EQ(stream[0], 0x0A);
    // Byte 39 closes word 9 with four latch clocks and byte 38 adds its last two, which makes the
    // six.
    EXPECT_EQ(stream[39] & 0xAA, 0xAA);
    EXPECT_EQ(stream[38] & 0xAA, 0x0A);
}

}  // namespace
