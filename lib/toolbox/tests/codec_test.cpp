// Colours, hexadecimal text, CRC-32, run-length coding and the small helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "firmware_test.h"
#include "kernel/exit_status.h"
#include "toolbox/color.h"
#include "toolbox/crc32.h"
#include "toolbox/dsp.h"
#include "toolbox/hex.h"
#include "toolbox/property.h"
#include "toolbox/rle.h"
#include "toolbox/value_index.h"

namespace {

// Checks the toolbox codecs against fixed expected bytes and, for run-length coding, also by
// coding and decoding generated data. The compress and decompress helpers wrap the C calls in
// vectors so that the cases read as data. Checks that must halt the firmware run as death tests,
// which expect the process to exit with the halt status. Tests that need device strings do their
// work inside firmware_test_run.
TEST(Color, ParseHexaString) {
    struct Case {
        const char* text;
        bool ok;
        Color color;
    };
    const Case cases[] = {
        {"#FF000080", true, {0x00, 0x00, 0xFF, 0x80}},
        {"#0B1234FF", true, {0x34, 0x12, 0x0B, 0xFF}},  // "0B" is two digits, not a prefix
        {"#0x1234FF", false, {}},
        {"#aabbccdd", true, {0xCC, 0xBB, 0xAA, 0xDD}},
        {"#FF0000", false, {}},
        {"FF000080", false, {}},
        {"XFF000080", false, {}},
        {"#FF000080 ", false, {}},
        {"#FF0000G0", false, {}},
        {"#-F000080", false, {}},
        {"", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts with values no accepted case produces, so a write by a refused text shows up.
        Color color{1, 2, 3, 4};
        EXPECT_EQ(color_parse_hexa_string(c.text, &color), c.ok);
        if (c.ok) {
            EXPECT_EQ(std::memcmp(&color, &c.color, sizeof(Color)), 0);
        } else {
            EXPECT_EQ(color.b, 1) << "a refused text leaves the colour alone";
        }
    }
}

// The text is in R, G, B, A order while the struct holds B, G, R, A. "#11223344" is therefore
// stored as 33 22 11 44, which a little-endian word reads as 0x44112233.
TEST(Color, WordLayoutAndConversions) {
    Color color{};
    ASSERT_TRUE(color_parse_hexa_string("#11223344", &color));
    uint32_t word = 0;
    std::memcpy(&word, &color, sizeof(word));
    EXPECT_EQ(word, 0x44112233u);  // 0xAARRGGBB
    EXPECT_EQ(color_hexa_to_rgb(0x11223344u), 0x44112233u);
    // Without an alpha part in the input, the result is fully opaque: FF in the top byte.
    EXPECT_EQ(color_hex_to_rgb(0x112233u), 0xFF112233u);
}

TEST(ColorDeathTest, RgbAboveTwentyFourBitsStops) {
    // 0x1000000 is the first value that needs a 25th bit.
    EXPECT_EXIT(firmware_test_run([] { color_hex_to_rgb(0x1000000u); }),
                testing::ExitedWithCode(kExitStatusHalt), "");
}

TEST(Crc32, CheckValueAndChaining) {
    const char digits[] = "123456789";
    EXPECT_EQ(crc32_calc_buffer(0, digits, 9), 0xCBF43926u);
    // The CRC of the first four bytes is the start value for the other five, and the result must
    // equal the one-pass CRC.
    EXPECT_EQ(crc32_calc_buffer(crc32_calc_buffer(0, digits, 4), digits + 4, 5), 0xCBF43926u);
    EXPECT_EQ(crc32_calc_buffer(0, digits, 0), 0u);
}

std::vector<uint8_t> compress(const std::vector<uint8_t>& src, size_t blk_size) {
    // Each run covers at least one source byte and adds one control byte, so coded data never
    // exceeds twice the source. The extra two keep the size above both the coder's strict limit
    // and an empty source.
    std::vector<uint8_t> dest(src.size() * 2 + 2);
    // 99 is a marker: the call has to replace it with the real length.
    size_t length = 99;
    EXPECT_TRUE(rle_compress(src.data(), src.size(), dest.data(), dest.size(), blk_size, &length));
    dest.resize(length);
    return dest;
}

std::vector<uint8_t> decompress(const std::vector<uint8_t>& src, size_t capacity, size_t blk_size,
                                bool* ok) {
    std::vector<uint8_t> dest(capacity);
    size_t length = 99;
    *ok = rle_decompress(src.data(), src.size(), dest.data(), dest.size(), blk_size, &length);
    // A refused stream yields an empty vector, so callers must look at `ok` to tell it from an
    // empty result.
    dest.resize(*ok ? length : 0);
    return dest;
}

TEST(Rle, KnownEncodings) {
    struct Case {
        const char* name;
        std::vector<uint8_t> src;
        size_t blk_size;
        std::vector<uint8_t> coded;
    };
    // In the two-byte case seven bytes make three whole blocks and the trailing 9 is dropped. In
    // the last case the literal stretch stops after 1, 2, because the four equal pairs among the
    // five 3s exceed the three it tolerates.
    const Case cases[] = {
        {"ten equal bytes", std::vector<uint8_t>(10, 0x55), 1, {0x0A, 0x55}},
        {"two different bytes", {'a', 'b'}, 1, {0x82, 'a', 'b'}},
        {"a pair stays literal", {1, 1, 2}, 1, {0x83, 1, 1, 2}},
        {"three equal make a repeat", {7, 7, 7, 2}, 1, {0x03, 7, 0x81, 2}},
        {"equal blocks of two bytes", {1, 2, 1, 2, 1, 2, 9}, 2, {0x03, 1, 2}},
        {"five equal end a literal stretch", {1, 2, 3, 3, 3, 3, 3}, 1, {0x82, 1, 2, 0x05, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(compress(c.src, c.blk_size), c.coded);
    }
}

TEST(Rle, RoundTrips) {
    // The fixed seed repeats the same data on each run, so a reported round can be reproduced.
    std::mt19937 random(7);
    for (size_t blk_size : {1u, 2u, 3u, 4u}) {
        for (int round = 0; round < 50; ++round) {
            // Few distinct values make runs of every length, including ones past 127 blocks.
            const size_t blocks = random() % 400;
            const uint8_t values = 1 + random() % 3;
            std::vector<uint8_t> src;
            while (src.size() < blocks * blk_size) {
                const uint8_t value = random() % values;
                const size_t run = 1 + random() % 200;
                for (size_t i = 0; i < run * blk_size && src.size() < blocks * blk_size; ++i) {
                    // Bytes within a block differ (value, value + 1, ...), while the blocks of one
                    // run are equal. Coding with the wrong block size would thus not find the same
                    // runs.
                    src.push_back(static_cast<uint8_t>(value + (i % blk_size)));
                }
            }
            bool ok = false;
            // The capacity is exactly the source size, so decoding even one byte too many is
            // refused. The source holds whole blocks only, hence nothing is dropped by the coder.
            const auto decoded = decompress(compress(src, blk_size), src.size(), blk_size, &ok);
            ASSERT_TRUE(ok);
            ASSERT_EQ(decoded, src) << "block size " << blk_size << ", round " << round;
        }
    }
}

TEST(Rle, CompressRefusesOutputThatReachesTheDestination) {
    const uint8_t src[] = {'a', 'b'};
    uint8_t dest[3];
    size_t length = 99;
    // The coded form is 0x82, 'a', 'b': three bytes, which reaches the size of 3 and is refused
    // although it would just fit.
    EXPECT_FALSE(rle_compress(src, 2, dest, 3, 1, &length));
    EXPECT_EQ(length, 0u);
}

TEST(Rle, MalformedPacketsAreRefused) {
    struct Case {
        const char* name;
        std::vector<uint8_t> coded;
        size_t capacity;
        size_t blk_size;
    };
    // Each stream breaks one bound. 0x85 asks for five bytes where two follow; 0x10 produces 16
    // bytes for a capacity of 15; in the last case the first run fills two of three bytes and the
    // second needs two more.
    const Case cases[] = {
        {"literal past the source end", {0x85, 1, 2}, 16, 1},
        {"repeat without its block", {0x04}, 16, 1},
        {"repeat with half a block", {0x04, 1}, 16, 2},
        {"repeat past the destination", {0x10, 1}, 15, 1},
        {"literal past the destination", {0x83, 1, 2, 3}, 2, 1},
        {"second run past the destination", {0x02, 1, 0x02, 2}, 3, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool ok = true;
        decompress(c.coded, c.capacity, c.blk_size, &ok);
        EXPECT_FALSE(ok);
    }
}

TEST(Rle, DecompressFillsExactlyTheDestination) {
    bool ok = false;
    // Three bytes from the repeat and one from the literal make exactly the capacity of 4, the
    // largest output that is accepted.
    EXPECT_EQ(decompress({0x03, 9, 0x81, 4}, 4, 1, &ok), (std::vector<uint8_t>{9, 9, 9, 4}));
    EXPECT_TRUE(ok);
}

TEST(RleDeathTest, CompressNeedsRoomBeyondTheSource) {
    EXPECT_EXIT(firmware_test_run([] {
                    uint8_t src[4] = {};
                    // Equal sizes are already refused: the destination must be strictly larger
                    // than the source.
                    uint8_t dest[4];
                    size_t length = 0;
                    rle_compress(src, 4, dest, 4, 1, &length);
                }),
                testing::ExitedWithCode(kExitStatusHalt), "");
}

TEST(Helpers, LowPassValueIndexHexAndProperty) {
    // The expected 2.5 is a quarter of the new 10 plus three quarters of the old 0.
    EXPECT_FLOAT_EQ(dsp_low_pass(10.0f, 0.0f, 0.75f), 2.5f);

    // The null entry has to be passed over to reach "auto" and "on". An unknown text gives 0, the
    // same index as "off".
    const char* const values[] = {"off", nullptr, "auto", "on"};
    EXPECT_EQ(value_index_string("on", values, 4), 3u);
    EXPECT_EQ(value_index_string("auto", values, 4), 2u);
    EXPECT_EQ(value_index_string("missing", values, 4), 0u);

    firmware_test_run([] {
        // The old content must be replaced, not extended.
        DexiString* text = dexi_string_alloc_set_str("old");
        const uint8_t bytes[] = {0x00, 0xAB, 0x7F};
        hex_bytes_to_string(bytes, 3, text);
        EXPECT_STREQ(dexi_string_get_cstr(text), "00ab7f");
        dexi_string_free(text);

        std::vector<std::string> lines;
        PropertyValueContext ctx{dexi_string_alloc(), dexi_string_alloc(),
                                 [](const char* key, const char* value, bool last, void* context) {
                                     // Key and value are copied, as the next property_value_out
                                     // call reuses the same scratch strings.
                                     static_cast<std::vector<std::string>*>(context)->push_back(
                                         std::string(key) + "=" + value + (last ? "!" : ""));
                                 },
                                 '.', false, &lines};
        // The count of 2 takes "power" and "level" for the key, which leaves 80 for the format.
        property_value_out(&ctx, "%d%%", 2, "power", "level", 80);
        ctx.last = true;
        // With no format "desk" is taken as it stands, and a single key part gets no separator.
        property_value_out(&ctx, nullptr, 1, "name", "desk");
        EXPECT_EQ(lines, (std::vector<std::string>{"power.level=80%", "name=desk!"}));
        dexi_string_free(ctx.key);
        dexi_string_free(ctx.value);
    });
}

}  // namespace
