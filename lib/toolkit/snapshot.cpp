// Snapshot copy and effects.
#include "toolkit/snapshot.h"

#include <cstdlib>
#include <cstring>

#include "dexi/core/check.h"

// Copies a display's frame buffer and applies blur or darkening to such a copy in place. The copy
// is a plain block of stride × height bytes, while both effects step through width × 3 bytes per
// row with no padding, so the frame's stride must match that before they are used on it.
void tk_snapshot_take(TkDisplay* display, uint8_t* buffer, uint32_t size) {
    dexi_check(display && buffer);
    uint32_t frame = display->stride * uint32_t(display->height);
    dexi_check(size >= frame);
    memcpy(buffer, display->buffer, frame);
}

void tk_snapshot_box_blur(uint8_t* buffer, TkCoord width, TkCoord height, uint32_t passes) {
    dexi_check(buffer && width > 0 && height > 0);
    size_t size = size_t(width) * height * 3;
    auto* copy = static_cast<uint8_t*>(malloc(size));
    for(uint32_t pass = 0; pass < passes; pass++) {
        // Reading from a copy keeps neighbours already blurred in this pass out of the sums.
        memcpy(copy, buffer, size);
        for(TkCoord y = 0; y < height; y++) {
            for(TkCoord x = 0; x < width; x++) {
                uint32_t sums[3] = {0, 0, 0};
                for(TkCoord ny = y - 1; ny <= y + 1; ny++) {
                    for(TkCoord nx = x - 1; nx <= x + 1; nx++) {
                        if(nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
                        const uint8_t* pixel = copy + (size_t(ny) * width + nx) * 3;
                        for(int c = 0; c < 3; c++) sums[c] += pixel[c];
                    }
                }
                uint8_t* pixel = buffer + (size_t(y) * width + x) * 3;
                // Interior white stays 9 × 255 / 9 = 255; a corner has only four pixels in range,
                // giving 1020 / 9 = 113.
                for(int c = 0; c < 3; c++) pixel[c] = uint8_t(sums[c] / 9);
            }
        }
    }
    free(copy);
}

void tk_snapshot_darken(uint8_t* buffer, TkCoord width, TkCoord height, uint8_t strength) {
    dexi_check(buffer && width > 0 && height > 0);
    for(size_t i = 0; i < size_t(width) * height; i++) {
        uint8_t* pixel = buffer + i * 3;
        TkColor color = tk_color_darken(TkColor{pixel[0], pixel[1], pixel[2]}, strength);
        pixel[0] = color.blue;
        pixel[1] = color.green;
        pixel[2] = color.red;
    }
}
