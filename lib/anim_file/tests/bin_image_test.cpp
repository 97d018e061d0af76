// Still images: header checks against the file's length, and every pixel format decoded.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "anim_file/bin_image.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Assembles a whole file in memory: the encoded header, then the payload as given. Nothing
// compares the payload with the header, which lets a test build a file whose length disagrees with
// its own header.
Bytes image(uint8_t format, uint16_t width, uint16_t height, const Bytes& payload, uint16_t stride = 0) {
    Bytes bytes(kBinImageHeaderSize);
    // A stride of 0 stands for the smallest one the format allows, so a case passes a stride only
    // when its rows carry padding.
    if (stride == 0) stride = static_cast<uint16_t>(bin_image_min_stride(format, width));
    bin_image_header_encode({kBinImageMagic, format, 0, width, height, stride, 0}, bytes.data());
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

TEST(BinImage, HeadersThatDoNotFitTheFileAreRefused) {
    // Two rows of two pixels at three bytes each make the 12 payload bytes, so this file is
    // exactly as long as its header says.
    const Bytes good = image(BinImageFormatRgb888, 2, 2, Bytes(12, 0));
    // Each case damages one thing in the good file. Some changes also make the length disagree: a
    // stride of 5 over two rows would need 10 bytes, not 12. Expecting Stride or Size there fixes
    // the order of the checks too, since those fields must be judged before the length.
    const struct {
        const char* name;
        std::function<void(Bytes&)> spoil;
        BinImageProblem expected;
    } cases[] = {
        {"one byte too long", [](Bytes& b) { b.push_back(0); }, BinImageProblem::Length},
        {"one byte too short", [](Bytes& b) { b.pop_back(); }, BinImageProblem::Length},
        {"header only", [](Bytes& b) { b.resize(kBinImageHeaderSize - 1); }, BinImageProblem::TooShort},
        {"magic", [](Bytes& b) { b[0] = 0x12; }, BinImageProblem::Magic},
        {"unknown format", [](Bytes& b) { b[1] = 0x42; }, BinImageProblem::Format},
        {"flags", [](Bytes& b) { b[2] = 8; }, BinImageProblem::Flags},
        {"width 0", [](Bytes& b) { b[4] = 0; }, BinImageProblem::Size},
        {"huge height", [](Bytes& b) { b[7] = 0xff; }, BinImageProblem::Size},
        {"stride below the width", [](Bytes& b) { b[8] = 5; }, BinImageProblem::Stride},
    };
    BinImage parsed;
    // The undamaged file has to pass first; otherwise a parser that refused everything could look
    // right in some cases below.
    ASSERT_EQ(bin_image_parse(good.data(), good.size(), &parsed), BinImageProblem::Ok);
    for (const auto& c : cases) {
        // A fresh copy for every case keeps one case's damage out of the next.
        Bytes bytes = good;
        c.spoil(bytes);
        EXPECT_EQ(bin_image_parse(bytes.data(), bytes.size(), &parsed), c.expected) << c.name;
    }
}

// Expected values read as 0xAARRGGBB. Colour stays unscaled by alpha, so bytes 01 02 03 80 give
// 0x80030201. A8 gives white with the stored alpha, and XRGB8888 ignores its fourth byte. In
// RGB565 the bytes 00 F8 form 0xF800, pure red. The I1 payload starts with two four-byte colours,
// black then white; its bits 10000000 1 give white, seven blacks and white, and the third row byte
// is padding.
TEST(BinImage, EveryFormatDecodesToStraightArgb) {
    const struct {
        const char* name;
        Bytes file;
        std::vector<uint32_t> row0;
    } cases[] = {
        {"L8", image(BinImageFormatL8, 2, 1, {0x00, 0x80}), {0xFF000000, 0xFF808080}},
        {"A8", image(BinImageFormatA8, 2, 1, {0x00, 0x40}), {0x00FFFFFF, 0x40FFFFFF}},
        {"RGB888 blue first", image(BinImageFormatRgb888, 1, 1, {0x01, 0x02, 0x03}), {0xFF030201}},
        {"ARGB8888", image(BinImageFormatArgb8888, 1, 1, {0x01, 0x02, 0x03, 0x80}), {0x80030201}},
        {"XRGB8888", image(BinImageFormatXrgb8888, 1, 1, {0x01, 0x02, 0x03, 0x00}), {0xFF030201}},
        {"RGB565 red and blue", image(BinImageFormatRgb565, 2, 1, {0x00, 0xF8, 0x1F, 0x00}), {0xFFFF0000, 0xFF0000FF}},
        {"I1 with padded stride",
         image(BinImageFormatI1, 9, 1, {0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0b10000000, 0b10000000, 0}, 3),
         {0xFFFFFFFF, 0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000, 0xFFFFFFFF}},
    };
    for (const auto& c : cases) {
        BinImage parsed;
        ASSERT_EQ(bin_image_parse(c.file.data(), c.file.size(), &parsed), BinImageProblem::Ok) << c.name;
        // One 32-bit value per pixel; the comparison below covers the row's length as well as its
        // contents.
        std::vector<uint32_t> row(parsed.header.width);
        bin_image_decode_row(parsed, 0, row.data());
        EXPECT_EQ(row, c.row0) << c.name;
    }
}

}  // namespace

// The toolkit's decoder for ".bin" files, reading host files as the GUI reads the card.
#include <cstdio>

#include "anim_file/bin_image_decoder.h"

namespace {

// The callbacks are positional: open, read, size, close, then the context pointer, which is null
// because each lambda ignores it.
TkFileSystem host_files() {
    return {[](const char* path, void*) -> void* { return std::fopen(path, "rb"); },
            [](void* file, void* buffer, uint32_t size, void*) -> int32_t {
                // With an element size of 1, fread's result is a byte count, so a short read
                // reports exactly how much arrived.
                return int32_t(std::fread(buffer, 1, size, static_cast<std::FILE*>(file)));
            },
            [](void* file, void*) -> int64_t {
                auto* f = static_cast<std::FILE*>(file);
                // The size is found by seeking to the end; going back to the start afterwards lets
                // the next read begin at byte 0.
                std::fseek(f, 0, SEEK_END);
                const long size = std::ftell(f);
                std::fseek(f, 0, SEEK_SET);
                return size;
            },
            [](void* file, void*) { std::fclose(static_cast<std::FILE*>(file)); }, nullptr};
}

TEST(BinImageDecoder, GivesTheToolkitOpaqueOrPremultipliedPictures) {
    const TkFileSystem files = host_files();
    tk_file_system_set(&files);
    const struct {
        const char* name;
        Bytes file;
        TkColorFormat format;
        // ARGB colours are expected scaled by alpha: 200 * 128 / 255 is about 100.4 and is stored
        // as 100, while alpha stays 128. Each L8 grey becomes three equal bytes, so two pixels
        // give six bytes and no alpha.
        Bytes pixels;
    } cases[] = {
        {"rgb888.bin", image(BinImageFormatRgb888, 1, 1, {0x10, 0x20, 0x30}), TkColorFormatRgb888, {0x10, 0x20, 0x30}},
        {"argb.bin", image(BinImageFormatArgb8888, 1, 1, {200, 100, 50, 128}), TkColorFormatArgb8888, {100, 50, 25, 128}},
        {"l8.bin", image(BinImageFormatL8, 2, 1, {0, 255}), TkColorFormatRgb888, {0, 0, 0, 255, 255, 255}},
    };
    for (const auto& c : cases) {
        const std::string path = testing::TempDir() + c.name;
        std::FILE* out = std::fopen(path.c_str(), "wb");
        std::fwrite(c.file.data(), 1, c.file.size(), out);
        // Closing flushes the buffered bytes, so the decoder opens a complete file.
        std::fclose(out);
        ASSERT_TRUE(bin_image_decoder.accepts(path.c_str()));
        TkImageDescriptor descriptor{};
        // A failed decode must stop the test here, because the lines below read through the
        // descriptor's data pointer.
        ASSERT_TRUE(bin_image_decoder.decode(path.c_str(), &descriptor)) << c.name;
        EXPECT_EQ(descriptor.format, c.format) << c.name;
        EXPECT_EQ(Bytes(descriptor.data, descriptor.data + descriptor.data_size), c.pixels) << c.name;
        // Released only after the comparison, which copies the pixels out of the descriptor.
        bin_image_decoder.release(&descriptor);
    }
    // A file whose pixels do not fit its header is not shown.
    const std::string broken = testing::TempDir() + "broken.bin";
    // Four rows of four RGB888 pixels need 48 bytes; the payload has 10.
    const Bytes bytes = image(BinImageFormatRgb888, 4, 4, Bytes(10, 0));
    std::FILE* out = std::fopen(broken.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
    TkImageDescriptor descriptor{};
    EXPECT_FALSE(bin_image_decoder.decode(broken.c_str(), &descriptor));
}

}  // namespace
