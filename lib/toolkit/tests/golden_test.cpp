// Golden pictures of a typical screen on each display, kept as PNG files beside this test: a
// picture says more than a table here. Set TOOLKIT_UPDATE_GOLDENS=1 to write them anew (and look
// at them before committing).
#include "screen_fixture.h"

#include <filesystem>

#include "typical_screen.h"

namespace {

// Returns an empty vector when the file cannot be opened or decoded. In the first case width and
// height are not written, so the caller must set them beforehand.
std::vector<uint8_t> read_png_rgb(const std::string& path, uint32_t* width, uint32_t* height) {
    std::vector<uint8_t> file;
    FILE* input = fopen(path.c_str(), "rb");
    if(!input) return {};
    uint8_t chunk[4096];
    size_t got = 0;
    while((got = fread(chunk, 1, sizeof(chunk), input)) > 0) file.insert(file.end(), chunk, chunk + got);
    fclose(input);
    spng_ctx* context = spng_ctx_new(0);
    // The decoder reads from this memory without copying it, so the file bytes must outlive the
    // context.
    spng_set_png_buffer(context, file.data(), file.size());
    spng_ihdr header{};
    size_t size = 0;
    std::vector<uint8_t> rgb;
    // RGB8 output gives three bytes per pixel whatever the PNG's own colour type, for example 72 ×
    // 16 × 3 = 3456 bytes, the layout compare() expects.
    if(spng_get_ihdr(context, &header) == 0 && spng_decoded_image_size(context, SPNG_FMT_RGB8, &size) == 0) {
        rgb.resize(size);
        // A partly decoded picture is emptied, so it counts as missing.
        if(spng_decode_image(context, rgb.data(), size, SPNG_FMT_RGB8, 0) != 0) rgb.clear();
    }
    spng_ctx_free(context);
    *width = header.width;
    *height = header.height;
    return rgb;
}

class Golden : public ScreenFixture {
protected:
    // An ASSERT here leaves only this method, so the test still goes on to its next display.
    void compare(TkDisplay* display, const char* name) {
        tk_display_refresh(display);
        std::vector<uint8_t> rgb = frame_as_rgb(display);
        std::string path = std::string(TOOLKIT_GOLDEN_DIR) + "/" + name;
        // Saved before anything can fail, so a differing screen can be looked at.
        if(const char* directory = getenv("TOOLKIT_SCREENS_DIR")) save_png(display, std::string(directory) + "/" + name);
        if(getenv("TOOLKIT_UPDATE_GOLDENS")) {
            ASSERT_TRUE(write_png(path, rgb.data(), display->width, display->height));
            return;
        }
        uint32_t width = 0;
        uint32_t height = 0;
        std::vector<uint8_t> golden = read_png_rgb(path, &width, &height);
        ASSERT_FALSE(golden.empty()) << "no golden picture at " << path;
        EXPECT_EQ(width, uint32_t(display->width));
        EXPECT_EQ(height, uint32_t(display->height));
        size_t differing = 0;
        // Counts bytes, not pixels. Both bounds are needed because the sizes may differ; the width
        // and height checks report that case.
        for(size_t i = 0; i < golden.size() && i < rgb.size(); i++) differing += golden[i] != rgb[i];
        EXPECT_EQ(differing, 0u) << name << " differs from its golden picture";
    }
};

TEST_F(Golden, TypicalScreensOfBothDisplays) {
    TkDisplay* front = make_display(72, 16, TkColorFormatRgb888);
    TypicalScreen front_screen;
    typical_front_screen(front, &front_screen);
    compare(front, "typical_front.png");
    TkDisplay* back = make_display(160, 80, TkColorFormatL8);
    TypicalScreen back_screen;
    typical_back_screen(back, &back_screen);
    compare(back, "typical_back.png");
}

}  // namespace
