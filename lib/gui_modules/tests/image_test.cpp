// The image module on the running GUI: a ".bin" file from the card on the front display, the
// load-error picture for files that do not decode, and the cache drop that reads a changed file.
#include <gtest/gtest.h>

#include <string>

#include "anim_file/bin_image.h"
#include "gui_modules/image.h"
#include "gui_scenario.h"

namespace {

class ImageTest : public GuiScenario {};

// A 2 × 2 RGB888 ".bin" image of one colour (0xRRGGBB).
std::string solid_bin(uint32_t rgb) {
    // The header goes first and the pixels follow it directly. One row is 2 pixels × 3 bytes = 6
    // bytes, so rows need no padding and the pixel data is 12 bytes in all.
    uint8_t header[kBinImageHeaderSize];
    bin_image_header_encode({kBinImageMagic, BinImageFormatRgb888, 0, 2, 2, 6, 0}, header);
    std::string bytes(reinterpret_cast<char*>(header), sizeof(header));
    // Each pixel is stored low byte first: blue, green, red. For 0x0000FF the bytes are FF 00 00,
    // which the display must show as blue.
    for(int i = 0; i < 4; i++) bytes += {char(rgb), char(rgb >> 8), char(rgb >> 16)};
    return bytes;
}

TEST_F(ImageTest, ShowsAFileAndTheLoadErrorPictureForOneThatDoesNotDecode) {
    run_gui([](const Device& device) {
        write_file(device.storage, "/ext/blue.bin", solid_bin(0x0000FF));
        // One byte beyond the 12 bytes of pixels: the header is still valid, so only the length of
        // the file is wrong.
        std::string too_long = solid_bin(0x0000FF) + "x";
        write_file(device.storage, "/ext/too_long.bin", too_long);
        Image* image = nullptr;
        device.locked([&] {
            image = image_alloc(device.root(GuiDisplayIdFront));
            EXPECT_TRUE(image_set_source(image, "/ext/blue.bin"));
            EXPECT_EQ(widget_get_width(image_get_base(image)), 2);
        });
        std::vector<uint8_t> frame = device.frame(GuiDisplayIdFront);
        EXPECT_EQ(front_pixel(frame, 1, 1), 0x0000FFu);
        // x = 2 is the first column to the right of the 2-pixel image, so it stays black.
        EXPECT_EQ(front_pixel(frame, 2, 1), 0u);

        // A file that is absent and one that does not decode look the same to the caller: the
        // setter returns false and the widget takes the 9-pixel width of the load-error picture.
        for(const char* path : {"/ext/missing.bin", "/ext/too_long.bin"}) {
            device.locked([&] {
                EXPECT_FALSE(image_set_source(image, path)) << path;
                EXPECT_EQ(widget_get_width(image_get_base(image)), 9) << path;
            });
            frame = device.frame(GuiDisplayIdFront);
            EXPECT_EQ(front_pixel(frame, 0, 0), 0xFFFFFFu) << path;
            EXPECT_EQ(front_pixel(frame, 1, 1), 0u) << path;
        }
        // Each problem is one error line under the GUI's tag, however often the image is set.
        device.locked([&] { EXPECT_FALSE(image_set_source(image, "/ext/missing.bin")); });
        // The frame itself is not needed. The call gives the GUI time to draw, so that an error
        // line repeated by drawing would be in the log before it is read.
        device.frame(GuiDisplayIdFront);
        const std::string log = firmware_test_log();
        auto count = [&log](const std::string& text) {
            size_t n = 0;
            for(size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) n++;
            return n;
        };
        // The missing file was set twice, in the loop and once more after it, yet it may leave one
        // line only. The match runs to the line end, so the whole message is fixed.
        EXPECT_EQ(count("[E][Gui] \033[0mImage \"/ext/missing.bin\" not found\r\n"), 1u) << log;
        EXPECT_EQ(count("[E][Gui] \033[0mImage \"/ext/too_long.bin\" does not decode as bin\r\n"), 1u) << log;
    });
}

TEST_F(ImageTest, TheNoCacheSetterReadsAFileThatChangedOnTheCard) {
    run_gui([](const Device& device) {
        write_file(device.storage, "/ext/picture.bin", solid_bin(0xFF0000));
        Image* first = nullptr;
        device.locked([&] {
            first = image_alloc(device.root(GuiDisplayIdFront));
            EXPECT_TRUE(image_set_source(first, "/ext/picture.bin"));
        });
        // The first image has already loaded the red picture from this path, so from here the card
        // and the cache differ.
        write_file(device.storage, "/ext/picture.bin", solid_bin(0x00FF00));
        device.locked([&] {
            Image* second = image_alloc(device.root(GuiDisplayIdFront));
            // The images are 2 pixels wide and stand at x = 0, 4 and 8, so none covers another and
            // each can be read at its own left edge.
            widget_set_pos(image_get_base(second), 4, 0);
            EXPECT_TRUE(image_set_source(second, "/ext/picture.bin"));  // the cached picture
            Image* third = image_alloc(device.root(GuiDisplayIdFront));
            widget_set_pos(image_get_base(third), 8, 0);
            EXPECT_TRUE(image_set_source_no_cache(third, "/ext/picture.bin"));
        });
        std::vector<uint8_t> frame = device.frame(GuiDisplayIdFront);
        // Dropping the cache for the third image leaves the two already set as they were: both
        // still show red.
        EXPECT_EQ(front_pixel(frame, 0, 0), 0xFF0000u);
        EXPECT_EQ(front_pixel(frame, 4, 0), 0xFF0000u);
        EXPECT_EQ(front_pixel(frame, 8, 0), 0x00FF00u);
    });
}

}  // namespace
