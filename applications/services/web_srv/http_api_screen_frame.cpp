// The stream's frames and the client's text messages, apart from the threads and connections that
// use them: capture of a frame buffer into the stream's layout, its run-length coding, the display
// a text message asks for, and a PNG of a display. No locks: callers hold the GUI lock.
#include <cstring>

#include "toolbox/crc32.h"
#include "toolbox/json_document.h"
#include "toolbox/rle.h"
#include "web_srv/http_api_screen.h"

namespace {

size_t frame_size_of(GuiDisplayId display) {
    return display == GuiDisplayIdFront ? kScreenFrontFrameSize : kScreenBackFrameSize;
}

// PNG-----------------------------------------------------------------------------------

struct PngWriter {
    uint8_t* dest;
    size_t size;
    size_t at;
    bool ok;

    void bytes(const void* data, size_t length) {
        if (!ok || length > size - at) {
            ok = false;
            return;
        }
        memcpy(dest + at, data, length);
        at += length;
    }
    void be32(uint32_t value) {
        const uint8_t b[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
        bytes(b, 4);
    }
    // A chunk whose data the caller writes between begin and end.
    size_t begin(const char* type, uint32_t length) {
        be32(length);
        size_t start = at;
        bytes(type, 4);
        return start;
    }
    void end(size_t start) {
        if (ok) be32(crc32_calc_buffer(0, dest + start, at - start));
    }
};

}  // namespace

size_t screen_frame_capture(GuiDisplayId display, const uint8_t* frame_buffer, uint8_t* raw) {
    if (display == GuiDisplayIdFront) {
        memcpy(raw, frame_buffer, kScreenFrontFrameSize);
        return kScreenFrontFrameSize;
    }
    for (size_t i = 0; i < kScreenBackFrameSize; i++) {
        raw[i] = uint8_t((frame_buffer[2 * i + 1] & 0xF0) | (frame_buffer[2 * i] >> 4));
    }
    return kScreenBackFrameSize;
}

bool screen_frame_compress(GuiDisplayId display, const uint8_t* raw, uint8_t* dest, size_t dest_size, size_t* length) {
    size_t block = display == GuiDisplayIdFront ? kScreenFrontBlockSize : kScreenBackBlockSize;
    return rle_compress(raw, frame_size_of(display), dest, dest_size, block, length);
}

uint8_t screen_message_display(const char* text, size_t length) {
    cJSON* root = json_document_parse_object(text, length, nullptr);
    if (root == nullptr) return kScreenDisplayNone;
    const cJSON* display = cJSON_GetObjectItemCaseSensitive(root, "display");
    uint8_t result = kScreenDisplayNone;
    if (cJSON_IsNumber(display) && (display->valuedouble == 0 || display->valuedouble == 1)) {
        result = uint8_t(display->valuedouble);
    } else if (display != nullptr) {
        result = kScreenDisplayNone + 1;  // a value that is no display at all
    }
    cJSON_Delete(root);
    return result;
}

size_t screen_png_encode(GuiDisplayId display, const uint8_t* frame_buffer, uint8_t* dest, size_t dest_size) {
    const bool front = display == GuiDisplayIdFront;
    const uint32_t width = front ? kScreenFrontWidth : kScreenBackWidth;
    const uint32_t height = front ? kScreenFrontHeight : kScreenBackHeight;
    const uint32_t channels = front ? 3 : 1;
    const uint32_t row = width * channels + 1;  // filter byte "none" and the pixels
    const uint32_t data = row * height;
    static_assert(kScreenBackHeight * (kScreenBackWidth + 1) < 65536, "one stored deflate block");
    PngWriter png{dest, dest_size, 0, true};
    png.bytes("\x89PNG\r\n\x1a\n", 8);
    size_t chunk = png.begin("IHDR", 13);
    png.be32(width);
    png.be32(height);
    const uint8_t format[5] = {8, uint8_t(front ? 2 : 0), 0, 0, 0};  // 8 bits, RGB or grey
    png.bytes(format, sizeof(format));
    png.end(chunk);
    chunk = png.begin("IDAT", 2 + 5 + data + 4);
    const uint8_t stored[7] = {0x78, 0x01, 0x01, uint8_t(data), uint8_t(data >> 8), uint8_t(~data), uint8_t(~data >> 8)};
    png.bytes(stored, sizeof(stored));
    uint32_t a = 1, b = 0;  // Adler-32 of the image data
    for (uint32_t y = 0; y < height && png.ok; y++) {
        uint8_t line[kScreenBackWidth + 1 > kScreenFrontWidth * 3 + 1 ? kScreenBackWidth + 1 : kScreenFrontWidth * 3 + 1];
        line[0] = 0;
        const uint8_t* pixels = frame_buffer + y * width * channels;
        for (uint32_t x = 0; x < width; x++) {
            if (front) {  // stored blue, green, red
                line[1 + 3 * x] = pixels[3 * x + 2];
                line[2 + 3 * x] = pixels[3 * x + 1];
                line[3 + 3 * x] = pixels[3 * x];
            } else {
                line[1 + x] = pixels[x];
            }
        }
        for (uint32_t i = 0; i < row; i++) {
            a = (a + line[i]) % 65521;
            b = (b + a) % 65521;
        }
        png.bytes(line, row);
    }
    png.be32((b << 16) | a);
    png.end(chunk);
    png.end(png.begin("IEND", 0));
    return png.ok ? png.at : 0;
}

