// Rendering of the displays for the window and the image files.
#include "panel/panel_render.h"

#include <algorithm>

#include "models/led_matrix/led_matrix.h"
#include "models/oled/ssd1320.h"
#include "panel/panel_font.h"

namespace {

// An unlit LED still shows as a faint disc behind the panel's dark window.
constexpr uint8_t kUnlitLed = 0x1C;

}  // namespace

// Three channels per LED, so the result can go straight into panel_render_front_leds, which steps
// three bytes per pixel.
PngImage panel_front_image() { return {kLedMatrixWidth, kLedMatrixHeight, 3, led_matrix_image_rgb()}; }

PngImage panel_back_image() { return {kOledWidth, kOledHeight, 1, oled_image_gray8()}; }

// The loop bounds are clamped to the picture, so a disc over an edge is cut. The edge test
// includes the radius itself: with radius 4, offset (4, 0) gives 16 and is painted, while (3, 3)
// gives 18 and is not. A one-channel picture takes the red value alone.
void panel_draw_disc(PngImage* picture, int center_x, int center_y, int radius, const StatusLightRgb& color) {
    const int channels = picture->channels;
    for (int y = std::max(0, center_y - radius); y <= std::min(picture->height - 1, center_y + radius); ++y) {
        for (int x = std::max(0, center_x - radius); x <= std::min(picture->width - 1, center_x + radius); ++x) {
            const int dx = x - center_x, dy = y - center_y;
            if (dx * dx + dy * dy > radius * radius) continue;
            uint8_t* pixel = &picture->pixels[(static_cast<size_t>(y) * picture->width + x) * channels];
            pixel[0] = color.r;
            if (channels == 3) {
                pixel[1] = color.g;
                pixel[2] = color.b;
            }
        }
    }
}

// With a cell of 10 the radius is 4 and the centre sits at 5, so a disc covers pixels 1 to 9 of
// its cell and pixel 0 stays black as the gap to its neighbour.
PngImage panel_render_front_leds(const PngImage& front, int cell) {
    PngImage picture{front.width * cell, front.height * cell, 3, {}};
    picture.pixels.assign(static_cast<size_t>(picture.width) * picture.height * 3, 0);
    const int radius = std::max(1, cell * 2 / 5);
    for (int y = 0; y < front.height; ++y) {
        for (int x = 0; x < front.width; ++x) {
            const uint8_t* led = &front.pixels[(static_cast<size_t>(y) * front.width + x) * 3];
            // The floor applies to each channel separately: a pure red LED (255, 0, 0) is drawn as
            // (255, 28, 28), and an unlit one as dark gray.
            StatusLightRgb color{std::max(led[0], kUnlitLed), std::max(led[1], kUnlitLed), std::max(led[2], kUnlitLed)};
            panel_draw_disc(&picture, x * cell + cell / 2, y * cell + cell / 2, radius, color);
        }
    }
    return picture;
}

PngImage panel_render_back(const PngImage& back, int scale) {
    PngImage picture{back.width * scale, back.height * scale, 3, {}};
    picture.pixels.resize(static_cast<size_t>(picture.width) * picture.height * 3);
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            // Integer division repeats each source pixel: at scale 3, columns 0 to 2 read source
            // column 0 and column 3 reads column 1. The source has one byte per pixel.
            const uint8_t level = back.pixels[static_cast<size_t>(y / scale) * back.width + x / scale];
            uint8_t* pixel = &picture.pixels[(static_cast<size_t>(y) * picture.width + x) * 3];
            pixel[0] = pixel[1] = pixel[2] = level;
        }
    }
    return picture;
}

int panel_draw_text(PngImage* picture, int left, int top, const std::string& text, const StatusLightRgb& color) {
    int x = left;
    for (const char character : text) {
        // Bytes above 0x7E fail this test whether char is signed or not, so the glyph index stays
        // inside the table. They fall back to glyph 0, the space.
        const bool printable = character >= kPanelFontFirst && character <= kPanelFontLast;
        const uint8_t* glyph = kPanelFontGlyphs[printable ? character - kPanelFontFirst : 0];
        for (int row = 0; row < kPanelFontHeight; ++row) {
            const int y = top + row;
            if (y < 0 || y >= picture->height) continue;
            for (int column = 0; column < kPanelFontWidth; ++column) {
                // Column 0 tests bit 0x80 and column 5 tests 0x04.
                if (!(glyph[row] & (0x80 >> column)) || x + column < 0 || x + column >= picture->width) continue;
                uint8_t* pixel =
                    &picture->pixels[(static_cast<size_t>(y) * picture->width + x + column) * picture->channels];
                pixel[0] = color.r;
                if (picture->channels == 3) {
                    pixel[1] = color.g;
                    pixel[2] = color.b;
                }
            }
        }
        // The advance happens for cut characters too, so the returned x is left plus 6 per byte of
        // text.
        x += kPanelFontWidth;
    }
    return x;
}
