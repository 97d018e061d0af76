// The stream's frames as clients decode them: the back's 4-bit packing, the run-length coding of
// both displays (one colour, noise, a buffer too small for the coding), the display a text
// message asks for, and the PNG of each display read back with zlib.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "toolbox/rle.h"
#include "web_srv/http_api_screen.h"

namespace {

// Fixed, seeded or hand-picked pixels go through the screen functions, and the results are checked
// by reading them back. Stream frames are captured or filled in as raw bytes, coded by compress()
// and expanded again by decode(), which must be given the block size the display was coded with: 3
// bytes for the front, 2 for the back. PNG images are taken apart chunk by chunk in png_pixels()
// and inflated into rows. The tests share no state, so they can run in any order.
std::vector<uint8_t> decode(const std::vector<uint8_t>& coded, size_t block) {
    std::vector<uint8_t> out(kScreenRawBufferSize);
    size_t length = 0;
    EXPECT_TRUE(rle_decompress(coded.data(), coded.size(), out.data(), out.size(), block, &length));
    out.resize(length);
    return out;
}

// Reports the coder's verdict through `ok` instead of asserting it, because one caller expects the
// coding to fail. The result is cut to the length the coder wrote.
std::vector<uint8_t> compress(GuiDisplayId display, const std::vector<uint8_t>& raw, size_t dest_size, bool* ok) {
    std::vector<uint8_t> dest(dest_size);  // exact size: a write past it is a sanitizer error
    size_t length = 0;
    *ok = screen_frame_compress(display, raw.data(), dest.data(), dest.size(), &length);
    dest.resize(length);
    return dest;
}

// Only the high four bits of a grey value survive: 0xA7 gives A for the low half and 0x3C gives 3
// for the high half, so the first byte is 0x3A. The last pixel has an odd index, so its F lands in
// the high half beside a black neighbour: 0xF0.
TEST(ScreenFrame, BackPacksTwoPixelsAByteWithTheEvenPixelLow) {
    std::vector<uint8_t> grey(kScreenBackWidth * kScreenBackHeight, 0);
    grey[0] = 0xA7;
    grey[1] = 0x3C;
    grey[grey.size() - 1] = 0xFF;
    std::vector<uint8_t> raw(kScreenRawBufferSize);
    ASSERT_EQ(screen_frame_capture(GuiDisplayIdBack, grey.data(), raw.data()), kScreenBackFrameSize);
    EXPECT_EQ(raw[0], 0x3A);
    EXPECT_EQ(raw[kScreenBackFrameSize - 1], 0xF0);
}

TEST(ScreenFrame, OneColourCodesToRepeatRunsAndDecodesWhole) {
    struct Case {
        GuiDisplayId display;
        size_t size, block, coded;
    };
    // Front: 1152 blocks = 9 runs of 127 and one of 9, 4 bytes each. Back: 3200 blocks of 2 bytes.
    for (const Case& c : {Case{GuiDisplayIdFront, kScreenFrontFrameSize, 3, 40},
                          Case{GuiDisplayIdBack, kScreenBackFrameSize, 2, 26 * 3}}) {
        // The whole raw buffer is filled, not just the frame, so the decoded length shows that
        // only the display's own frame was coded.
        std::vector<uint8_t> raw(kScreenRawBufferSize, 0x5A);
        bool ok = false;
        std::vector<uint8_t> coded = compress(c.display, raw, kScreenCompressedBufferSize, &ok);
        ASSERT_TRUE(ok);
        // For the back, 3200 blocks make 25 runs of 127 and one of 25. Each run is a count byte
        // and a 2-byte block, hence 26 * 3 = 78 bytes.
        EXPECT_EQ(coded.size(), c.coded) << "display " << int(c.display);
        EXPECT_EQ(coded[0], 127);
        EXPECT_EQ(decode(coded, c.block), std::vector<uint8_t>(c.size, 0x5A));
    }
}

TEST(ScreenFrame, NoiseFitsTheStreamBufferAndATooSmallBufferSkipsTheFrame) {
    // The fixed seed gives the same noise on every run, so a failure can be repeated.
    std::mt19937 random(7);
    for (GuiDisplayId display : {GuiDisplayIdFront, GuiDisplayIdBack}) {
        std::vector<uint8_t> raw(kScreenRawBufferSize);
        for (uint8_t& byte : raw) byte = uint8_t(random());
        const size_t size = display == GuiDisplayIdFront ? kScreenFrontFrameSize : kScreenBackFrameSize;
        const size_t block = display == GuiDisplayIdFront ? 3 : 2;
        bool ok = false;
        std::vector<uint8_t> coded = compress(display, raw, kScreenCompressedBufferSize, &ok);
        ASSERT_TRUE(ok);
        EXPECT_LT(coded.size(), kScreenCompressedBufferSize);
        EXPECT_EQ(decode(coded, block), std::vector<uint8_t>(raw.begin(), raw.begin() + size));
        // Noise does not shrink: a destination just above the frame cannot hold its coding.
        compress(display, raw, size + 1, &ok);
        EXPECT_FALSE(ok) << "display " << int(display);
    }
}

TEST(ScreenFrame, TextMessagesNameADisplayOnlyAsTheNumberZeroOrOne) {
    struct Case {
        const char* text;
        uint8_t display;
    };
    // Values are not rounded or converted: 0.5 and the string "0" both give 3. Text that does not
    // parse, such as the object without its closing brace, gives 2, as does an array.
    const Case cases[] = {
        {"{\"display\":0}", 0},   {"{\"display\":1}", 1},      {" {\"display\": 1 } ", 1},
        {"{}", 2},                {"{\"display\":2}", 3},      {"{\"display\":\"0\"}", 3},
        {"{\"display\":0.5}", 3}, {"{\"display\":-1}", 3},     {"[0]", 2},
        {"display", 2},           {"", 2},                     {"{\"display\":0", 2},
    };
    // 2: no display named, 3: a value that is no display.
    for (const Case& c : cases) {
        EXPECT_EQ(screen_message_display(c.text, strlen(c.text)), c.display) << c.text;
    }
}

// Decodes our PNG: its chunks' CRCs, the zlib stream, one filter byte "none" per row.
std::vector<uint8_t> png_pixels(const std::vector<uint8_t>& png, uint32_t* width, uint32_t* height, uint8_t* colour) {
    // The first byte is widened before the shift, since a byte of 0x80 or more moved up by 24
    // would not fit a signed int.
    auto be32 = [&](size_t at) { return uint32_t(png[at]) << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3]; };
    EXPECT_EQ(std::string(png.begin(), png.begin() + 8), "\x89PNG\r\n\x1a\n");
    std::vector<uint8_t> idat;
    for (size_t at = 8; at + 12 <= png.size();) {
        uint32_t length = be32(at);
        std::string type(png.begin() + at + 4, png.begin() + at + 8);
        // A PNG chunk's CRC covers the type and the data but not the length field, so it starts at
        // `at + 4` and runs for length + 4 bytes.
        EXPECT_EQ(crc32(0, png.data() + at + 4, length + 4), be32(at + 8 + length)) << type;
        if (type == "IHDR") {
            *width = be32(at + 8);
            *height = be32(at + 12);
            *colour = png[at + 17];
        }
        // The image data may be spread over several IDAT chunks that form one zlib stream, so they
        // are joined before inflating.
        if (type == "IDAT") idat.insert(idat.end(), png.begin() + at + 8, png.begin() + at + 8 + length);
        at += 12 + length;
    }
    std::vector<uint8_t> rows(kScreenPngSizeMax);
    // uncompress() reads this as the room available and overwrites it with the bytes produced.
    uLongf size = rows.size();
    EXPECT_EQ(uncompress(rows.data(), &size, idat.data(), idat.size()), Z_OK);
    rows.resize(size);
    return rows;
}

TEST(ScreenFrame, PngShowsTheFrontInRgbAndTheBackInGrey) {
    std::vector<uint8_t> front(kScreenFrontFrameSize, 0);
    front[0] = 0x10;  // blue
    front[1] = 0x20;  // green
    front[2] = 0x30;  // red
    std::vector<uint8_t> back(kScreenBackWidth * kScreenBackHeight, 0);
    back[kScreenBackWidth * 79 + 159] = 0xEE;
    std::vector<uint8_t> png(kScreenPngSizeMax);
    uint32_t width = 0, height = 0;
    // 9 is no PNG colour type, so a missing IHDR chunk cannot pass for a right answer.
    uint8_t colour = 9;

    png.resize(screen_png_encode(GuiDisplayIdFront, front.data(), png.data(), png.size()));
    std::vector<uint8_t> rows = png_pixels(png, &width, &height, &colour);
    EXPECT_EQ(width, 72u);
    EXPECT_EQ(height, 16u);
    EXPECT_EQ(colour, 2);
    ASSERT_EQ(rows.size(), 16u * (72 * 3 + 1));
    EXPECT_EQ(rows[0], 0);
    // The frame holds blue first and PNG wants red first, so the bytes of a pixel swap ends. Index
    // 0 is the row's filter byte, which puts red at 1 and blue at 3.
    EXPECT_EQ(rows[1], 0x30);
    EXPECT_EQ(rows[3], 0x10);

    // The buffer was cut to the first image's length; the second encoding needs the full room
    // again.
    png.assign(kScreenPngSizeMax, 0);
    png.resize(screen_png_encode(GuiDisplayIdBack, back.data(), png.data(), png.size()));
    rows = png_pixels(png, &width, &height, &colour);
    EXPECT_EQ(width, 160u);
    EXPECT_EQ(height, 80u);
    EXPECT_EQ(colour, 0);
    ASSERT_EQ(rows.size(), 80u * 161);
    EXPECT_EQ(rows.back(), 0xEE);

    EXPECT_EQ(screen_png_encode(GuiDisplayIdBack, back.data(), png.data(), 100), 0u);
}

}  // namespace
