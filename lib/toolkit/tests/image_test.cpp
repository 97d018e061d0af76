// Pictures: in-memory descriptors with a stride, PNG files through the decoder table and the cache
// (with drop), opacity, recolour and the 2× stretch; canvases drawn into directly.
#include "screen_fixture.h"

#include <cstdio>
#include <filesystem>

#include "toolkit/canvas.h"
#include "toolkit/image.h"

namespace {

// Host files for the toolkit's file access, counting opens so the cache can be watched.
struct HostFiles {
    // Counts open attempts, failed ones too, since open() adds one before it calls fopen. gtest
    // builds a new fixture for each test, so the count starts at 0 every time.
    int opens = 0;
    static void* open(const char* path, void* context) {
        static_cast<HostFiles*>(context)->opens++;
        return fopen(path, "rb");
    }
    static int32_t read(void* file, void* buffer, uint32_t size, void*) {
        return int32_t(fread(buffer, 1, size, static_cast<FILE*>(file)));
    }
    // Measures by seeking to the end, then rewinds so that the next read starts at the first byte.
    static int64_t size(void* file, void*) {
        auto* f = static_cast<FILE*>(file);
        fseek(f, 0, SEEK_END);
        long length = ftell(f);
        fseek(f, 0, SEEK_SET);
        return length;
    }
    static void close(void* file, void*) {
        fclose(static_cast<FILE*>(file));
    }
};

class Images : public ScreenFixture {
protected:
    void SetUp() override {
        // The toolkit is initialised before the callbacks are installed. Their context points at
        // files_, a fixture member, so it stays valid until TearDown takes them out again.
        ScreenFixture::SetUp();
        TkFileSystem system{HostFiles::open, HostFiles::read, HostFiles::size, HostFiles::close, &files_};
        tk_file_system_set(&system);
        // The process id in the name keeps test processes that run at the same time from
        // overwriting or deleting each other's pictures.
        directory_ = std::filesystem::temp_directory_path() / ("toolkit-images-" + std::to_string(getpid()));
        std::filesystem::create_directories(directory_);
    }
    void TearDown() override {
        // Undoes SetUp backwards: the cache and the callbacks go while the toolkit is still
        // initialised, and the base's tk_deinit comes last.
        tk_image_cache_drop(nullptr);
        tk_file_system_set(nullptr);
        std::filesystem::remove_all(directory_);
        ScreenFixture::TearDown();
    }
    // Takes width * height * 3 bytes in R, G, B order. A name used before is overwritten, which is
    // how a test changes a file behind the cache. A failed write marks the test as failed but
    // still returns the path.
    std::string png_path(const char* name, const std::vector<uint8_t>& rgb, TkCoord width, TkCoord height) {
        std::string path = (directory_ / name).string();
        EXPECT_TRUE(write_png(path, rgb.data(), width, height));
        return path;
    }
    HostFiles files_;
    std::filesystem::path directory_;
};

// A 2 × 2 picture with one bright pixel, in rows padded to a stride of 8 bytes.
constexpr uint8_t kPadded[] = {
    0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0xEE, 0xEE,
    0x00, 0x00, 0x00, 0x80, 0x80, 0x80, 0xEE, 0xEE,
};
// A row is 2 * 3 = 6 bytes of pixels plus 2 bytes of 0xEE padding. A reader that stepped by 6
// instead of 8 would start the second row on the padding and show a bright pixel where black is
// expected.
const TkImageDescriptor kPicture = {TkColorFormatRgb888, 2, 2, 8, kPadded, sizeof(kPadded)};

TEST_F(Images, DescriptorOpacityRecolourAndStretch) {
    struct Case {
        const char* name;
        TkOpacity opacity;
        TkOpacity recolor_opacity;
        uint8_t scale;
        std::vector<std::string> expected;
    };
    // rows() prints '1' + level * 9 / 256, so the 0x80 pixel gives 128 * 9 / 256 = 4 and reads
    // '5'. At half opacity white drops to about 128 and reads '5', and 0x80 drops to about 64 and
    // reads '3'. Recolouring covers black pixels as well, so the whole 2 × 2 square turns white.
    const Case cases[] = {
        {"plain, stride skips the padding", 255, 0, 1, {"#...", ".5..", "....", "...."}},
        {"half opacity", 128, 0, 1, {"5...", ".3..", "....", "...."}},
        {"white recolour at full strength", 255, 255, 1, {"##..", "##..", "....", "...."}},
        {"stretched twice", 255, 0, 2, {"##..", "##..", "..55", "..55"}},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TkDisplay* display = make_display(4, 4, TkColorFormatL8);
        TkObject* image = tk_image_create(tk_display_get_screen(display));
        tk_image_set_descriptor(image, &kPicture);
        tk_image_set_scale(image, c.scale);
        tk_object_set_style_number(image, TkStyleImageOpacity, c.opacity);
        tk_object_set_style_color(image, TkStyleImageRecolor, kTkColorWhite);
        tk_object_set_style_number(image, TkStyleImageRecolorOpacity, c.recolor_opacity);
        EXPECT_EQ(join_rows(rows(display)), join_rows(c.expected));
        EXPECT_EQ(tk_object_get_width(image), 2 * c.scale);
        tk_display_delete(display);
    }
}

TEST_F(Images, PngFilesAreDecodedOnceUntilDropped) {
    std::string path = png_path("dot.png", {255, 0, 0, 0, 0, 255}, 2, 1);
    TkDisplay* display = make_display(4, 2, TkColorFormatRgb888);
    TkObject* first = tk_image_create(tk_display_get_screen(display));
    TkObject* second = tk_image_create(tk_display_get_screen(display));
    ASSERT_TRUE(tk_image_set_path(first, path.c_str()));
    ASSERT_TRUE(tk_image_set_path(second, path.c_str()));
    tk_object_set_pos(second, 2, 1);
    tk_display_refresh(display);
    EXPECT_EQ(files_.opens, 1);
    EXPECT_EQ(pixel(display, 0, 0).red, 255);
    EXPECT_EQ(pixel(display, 1, 0).blue, 255);
    EXPECT_EQ(pixel(display, 2, 1).red, 255);

    // The file changes on disk: a dropped path is read again, images already shown keep theirs.
    png_path("dot.png", {0, 255, 0, 0, 255, 0}, 2, 1);
    // Dropping makes the next tk_image_set_path open the file again. The second image still uses
    // the old entry, so its red pixel at (2, 1) has to survive until that image is deleted.
    tk_image_cache_drop(path.c_str());
    ASSERT_TRUE(tk_image_set_path(first, path.c_str()));
    EXPECT_EQ(files_.opens, 2);
    tk_display_refresh(display);
    EXPECT_EQ(pixel(display, 0, 0).green, 255);
    EXPECT_EQ(pixel(display, 2, 1).red, 255);
    tk_object_delete(second);
    EXPECT_EQ(tk_image_cache_count(), 1u);  // the dropped entry went with its last user
    tk_display_delete(display);
}

std::vector<std::string> logged;

void log_line(TkLogLevel level, const char* line) {
    logged.push_back(std::to_string(int(level)) + " " + line);
}

TEST_F(Images, UnreadableFilesShowNothingAndAreLoggedOncePerPath) {
    std::string broken = (directory_ / "broken.png").string();
    FILE* file = fopen(broken.c_str(), "wb");
    // The eight signature bytes are those of a real PNG and the rest is not, so the load gets past
    // the signature and fails on what follows.
    fputs("\x89PNG\r\n\x1a\nnot really", file);
    fclose(file);
    logged.clear();
    tk_log_set_handler(log_line);
    TkDisplay* display = make_display(4, 2, TkColorFormatL8);
    TkObject* image = tk_image_create(tk_display_get_screen(display));
    const std::string missing = (directory_ / "missing.png").string();
    // Never created, just like missing.png, yet its expected line names the decoder: an
    // unsupported kind of file is reported ahead of a missing one.
    const std::string gif = (directory_ / "x.gif").string();
    const std::string error = std::to_string(int(TkLogLevelError)) + " ";
    const struct {
        std::string path;
        std::string line;
    } cases[] = {
        {broken, error + "Image \"" + broken + "\" does not decode as png\n"},
        {missing, error + "Image \"" + missing + "\" not found\n"},
        {gif, error + "Image \"" + gif + "\": no decoder for this kind of file\n"},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.path);
        logged.clear();
        for(int attempt = 0; attempt < 3; attempt++) {
            EXPECT_FALSE(tk_image_set_path(image, c.path.c_str()));
            EXPECT_FALSE(tk_image_has_source(image));
            tk_display_refresh(display);
        }
        // Three attempts and three refreshes must leave exactly one line; comparing the whole
        // vector catches repeats as well as a wrong text.
        EXPECT_EQ(logged, std::vector<std::string>{c.line});
    }
    EXPECT_EQ(tk_image_cache_count(), 0u);

    // Dropping a path (its file changed) reports it again; the others stay reported.
    logged.clear();
    tk_image_cache_drop(broken.c_str());
    for(const auto& c : cases) EXPECT_FALSE(tk_image_set_path(image, c.path.c_str()));
    EXPECT_EQ(logged, std::vector<std::string>{cases[0].line});
    tk_log_set_handler(nullptr);
    tk_display_delete(display);
}

TEST_F(Images, CanvasesOfBothFormatsTakePixelsAndRectangles) {
    TkDisplay* display = make_display(6, 4, TkColorFormatRgb888);
    std::vector<uint8_t> rgb(6 * 4 * 3, 0);
    TkObject* canvas = tk_canvas_create(tk_display_get_screen(display));
    tk_canvas_set_buffer(canvas, rgb.data(), 6, 4, TkColorFormatRgb888);
    TkRectDescriptor rect{};
    rect.background_color = tk_color_hex(0x0000FF);
    rect.background_opacity = kTkOpacityCover;
    rect.border_color = kTkColorWhite;
    rect.border_opacity = kTkOpacityCover;
    rect.border_width = 1;
    // Both corners belong to the area: columns 1 to 4 and rows 0 to 3. The 1-pixel border leaves a
    // 2 × 2 blue middle. rows() goes by luma, so blue reads '1' and red '3'.
    TkArea area{1, 0, 4, 3};
    tk_canvas_draw_rect(canvas, &area, &rect);
    tk_canvas_set_pixel(canvas, 0, 0, tk_color_hex(0xFF0000), kTkOpacityCover);
    tk_canvas_set_pixel(canvas, 9, 9, kTkColorWhite, kTkOpacityCover);  // outside: ignored
    EXPECT_EQ(join_rows(rows(display)), join_rows({"3####.", ".#11#.", ".#11#.", ".####."}));

    // Premultiplied 32-bit: half-covered pixels blend over what is below.
    std::vector<uint8_t> argb(2 * 1 * 4, 0);
    TkObject* overlay = tk_canvas_create(tk_display_get_screen(display));
    tk_canvas_set_buffer(overlay, argb.data(), 2, 1, TkColorFormatArgb8888);
    tk_canvas_fill(overlay, kTkColorWhite, 128);
    // Byte 3 is the alpha. The colour bytes are already scaled by it: white gives 255 * 128 / 255
    // = 128, not 255.
    EXPECT_EQ(argb[3], 128);
    EXPECT_EQ(argb[0], 128);
    tk_object_invalidate(overlay);
    auto frame = rows(display);
    EXPECT_EQ(frame[0].substr(0, 2), "6#");  // red under half white; white under half white
    tk_display_delete(display);
}

}  // namespace
