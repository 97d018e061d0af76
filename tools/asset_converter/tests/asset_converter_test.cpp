// The converter against the device's own decoders: a PNG comes back as the same pixels, a GIF as
// the same frames and durations, and sources the device could not open are refused by name.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "anim_file/anim_file_i.h"
#include "anim_file/bin_image.h"
#include "convert.h"
#include "image_sources.h"

// Builds small PNG, GIF and WAV sources in a temporary folder, runs convert_asset on them, and
// then either decodes the output with the device code or checks the refusal text. The hooks
// defined first ignore load problems but abort on misuse or a crash, so those end the whole test
// run. Expected values come from the generated sources, so a change to the picture pattern or the
// GIF palette also changes what the tests compare.
void anim_file_report_load_error(AnimFileProblem) {}
void anim_file_misuse() { std::abort(); }
extern "C" [[noreturn]] void __dexi_crash_implementation(const char*) { std::abort(); }

namespace {

using Bytes = std::vector<uint8_t>;

// Gives each test its own folder, removed with everything in it afterwards, so tests can reuse
// file names without meeting each other's output.
class AssetConverterTest : public testing::Test {
protected:
    void SetUp() override {
        // A writable array is needed because mkdtemp replaces the X characters in place. The
        // result points into this local array, so folder_ keeps a copy.
        char pattern[] = "/tmp/asset-converter-XXXXXX";
        folder_ = mkdtemp(pattern);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::string path(const std::string& name) const { return folder_ + "/" + name; }
    Bytes read(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    std::string folder_;
};

// Channels step by different amounts, so swapped channels or shifted pixels show up. With
// transparency, alpha runs 0, 20, 40 and so on, wrapping at 256: pixel 13 of a 5x3 picture gets
// 260 - 256 = 4. Pixel 0 is then fully transparent yet still has blue 255, so the round trip also
// checks colour under zero alpha.
Picture pattern_picture(int width, int height, bool transparent) {
    Picture picture{width, height, {}};
    for (int i = 0; i < width * height; ++i) {
        picture.rgba.insert(picture.rgba.end(), {static_cast<uint8_t>(i * 7), static_cast<uint8_t>(i * 13),
                                                 static_cast<uint8_t>(255 - i), static_cast<uint8_t>(transparent ? i * 20 : 255)});
    }
    return picture;
}

// A GIF of solid frames with the given colour indices and delays (hundredths of a second).
void write_gif(const std::string& file, int width, int height, const std::vector<int>& colours,
               const std::vector<int>& delays) {
    int error = 0;
    GifFileType* gif = EGifOpenFileName(file.c_str(), false, &error);
    GifColorType palette[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    ColorMapObject* map = GifMakeMapObject(4, palette);
    EGifPutScreenDesc(gif, width, height, 2, 0, map);
    for (size_t f = 0; f < colours.size(); ++f) {
        GraphicsControlBlock control{};
        control.DelayTime = delays[f];
        control.TransparentColor = NO_TRANSPARENT_COLOR;
        GifByteType extension[4];
        const size_t length = EGifGCBToExtension(&control, extension);
        // A graphics control extension applies to the image that follows it, so it must be written
        // before the image descriptor.
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension);
        // With no local colour map, the indices refer to the screen's palette: 1 is red, 2 green,
        // 3 blue.
        EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr);
        std::vector<GifPixelType> line(width, static_cast<GifPixelType>(colours[f]));
        for (int y = 0; y < height; ++y) EGifPutLine(gif, line.data(), width);
    }
    // giflib made its own copy of the map for the screen, so this one is still ours to free.
    GifFreeMapObject(map);
    EGifCloseFile(gif, &error);
}

TEST_F(AssetConverterTest, PngRoundTripsThroughTheDeviceDecoder) {
    // Both passes use the same file names; the second overwrites the first's files.
    for (bool transparent : {false, true}) {
        const Picture source = pattern_picture(5, 3, transparent);
        std::string problem;
        ASSERT_TRUE(write_png(path("icon_5x3.png"), source, &problem)) << problem;
        ASSERT_TRUE(convert_asset(path("icon_5x3.png"), path("icon_5x3.bin"), &problem)) << problem;
        const Bytes file = read("icon_5x3.bin");
        BinImage image;
        ASSERT_EQ(bin_image_parse(file.data(), file.size(), &image), BinImageProblem::Ok);
        EXPECT_EQ(image.header.format, transparent ? BinImageFormatArgb8888 : BinImageFormatRgb888);
        for (uint16_t y = 0; y < 3; ++y) {
            std::vector<uint32_t> row(5);
            bin_image_decode_row(image, y, row.data());
            for (int x = 0; x < 5; ++x) {
                const uint8_t* px = &source.rgba[(y * 5 + x) * 4];
                // The decoder's rows are packed as ARGB. Pixel 1 of the transparent picture has
                // red 7, green 13, blue 254 and alpha 20, giving 0x14070DFE. In the opaque pass
                // the alpha byte must come back as 255, although RGB888 stores none.
                const uint32_t expected = static_cast<uint32_t>(px[3]) << 24 | px[0] << 16 | px[1] << 8 | px[2];
                EXPECT_EQ(row[x], expected) << "pixel " << x << "," << y;
            }
        }
    }
}

TEST_F(AssetConverterTest, GifRoundTripsFramesDurationsAndSections) {
    // At 10 fps a display frame lasts 100 ms, so delays of 300, 100 and 200 ms become 3, 1 and 2
    // display frames: six in all, RRRGBB. Counting from zero, the section from 3 to 5 covers G, B,
    // B.
    write_gif(path("blink_4x2.gif"), 4, 2, {1, 2, 3}, {30, 10, 20});
    std::ofstream(path("blink_4x2.sections")) << "fps 10\nsection idle 3 5\n";
    std::string problem;
    ASSERT_TRUE(convert_asset(path("blink_4x2.gif"), path("blink_4x2.anim"), &problem)) << problem;
    const Bytes file = read("blink_4x2.anim");
    struct Memory {
        const Bytes* bytes;
    } memory{&file};
    AnimFileSource source{file.size(),
                          [](void* context, uint64_t offset, void* buffer, size_t length) {
                              // The lambda captures nothing, so it reaches the file bytes through
                              // the context pointer. Both file and memory stay in scope until
                              // anim_file_free.
                              const Bytes& b = *static_cast<Memory*>(context)->bytes;
                              // A read past the end is refused instead of being cut short.
                              if (offset + length > b.size()) return false;
                              std::memcpy(buffer, b.data() + offset, length);
                              return true;
                          },
                          nullptr, &memory};
    AnimFile* anim = anim_file_alloc_from_source(source);
    ASSERT_NE(anim, nullptr);
    EXPECT_EQ(anim_file_info(anim).frames, 6u);
    EXPECT_EQ(anim_file_info(anim).fps, 10u);
    // The buffer size comes from the opened animation, and out must stay alive while frames are
    // decoded into it.
    Bytes out(anim_file_info(anim).out_buffer_size);
    anim_file_set_out_buf(anim, out.data());
    std::string seen;
    for (int tick = 0; tick < 6; ++tick) {
        anim_file_frame(anim);
        // Only the first pixel is examined, which is enough because each source frame is one solid
        // colour.
        seen += out[2] == 255 ? 'R' : out[1] == 255 ? 'G' : out[0] == 255 ? 'B' : '?';  // blue, green, red order
    }
    EXPECT_EQ(seen, "RRRGBB");
    EXPECT_TRUE(anim_file_set_section(anim, AnimFilePlayFlagNone, "idle"));
    // Six frames have already been played, so green here shows that choosing the section moved the
    // position to its first frame.
    anim_file_frame(anim);
    EXPECT_EQ(out[1], 255) << "section idle starts on the green frame";
    anim_file_free(anim);
}

TEST_F(AssetConverterTest, SourcesTheDeviceCouldNotOpenAreRefusedByName) {
    std::string problem;
    ASSERT_TRUE(write_png(path("wrong_8x8.png"), pattern_picture(5, 3, false), &problem));
    EXPECT_FALSE(convert_asset(path("wrong_8x8.png"), path("wrong_8x8.bin"), &problem));
    EXPECT_NE(problem.find("wrong_8x8.png: the name says 8x8 but the picture is 5x3"), std::string::npos) << problem;

    // This name carries no size, so the refusal comes from the width: 200 is over the limit of
    // 160.
    ASSERT_TRUE(write_png(path("huge.png"), pattern_picture(200, 2, false), &problem));
    EXPECT_FALSE(convert_asset(path("huge.png"), path("huge.bin"), &problem));
    EXPECT_NE(problem.find("does not fit a display"), std::string::npos) << problem;

    // 260 frames of 100 ms each, ten over the limit.
    write_gif(path("many.gif"), 2, 1, std::vector<int>(260, 1), std::vector<int>(260, 10));
    EXPECT_FALSE(convert_asset(path("many.gif"), path("many.anim"), &problem));
    EXPECT_NE(problem.find("more than 250"), std::string::npos) << problem;

    // A bare 44-byte header with an empty data chunk. Its format is PCM, 16-bit, 44100 Hz, and the
    // channel count of 2 is what read_wav rejects, before it reaches the data. The length is
    // passed explicitly because the literal contains zero bytes.
    std::ofstream(path("stereo.wav"), std::ios::binary)
        .write("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\x02\0\x44\xac\0\0\0\0\0\0\x04\0\x10\0data\0\0\0\0", 44);
    EXPECT_FALSE(convert_asset(path("stereo.wav"), path("stereo.snd"), &problem));
    EXPECT_NE(problem.find("mono"), std::string::npos) << problem;
}

}  // namespace
