// Fuzz target: what a stream client sends and what it decodes. The first byte chooses the case:
// a text message that names a display, the run-length decoder on any coded bytes at either
// display's block size (as a client decodes a frame), or a captured frame of these bytes coded
// and decoded back, which must give the frame unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "dexi/core/check.h"
#include "dexi/core/memmgr.h"
#include "toolbox/rle.h"
#include "web_srv/http_api_screen.h"

[[noreturn]] void __dexi_crash_implementation(const char*) { abort(); }
size_t memmgr_get_free_heap(void) { return 256 * 1024; }
size_t memmgr_get_total_heap(void) { return 512 * 1024; }
size_t memmgr_heap_get_max_free_block(void) { return 128 * 1024; }

namespace {

void round_trip(GuiDisplayId display, const uint8_t* data, size_t size) {
    static uint8_t frame_buffer[kScreenBackWidth * kScreenBackHeight];
    memset(frame_buffer, 0, sizeof(frame_buffer));
    // Repeat the input over the frame, so that short inputs still make runs.
    for (size_t i = 0; size > 0 && i < sizeof(frame_buffer); i++) frame_buffer[i] = data[i % size];
    static uint8_t raw[kScreenRawBufferSize];
    static uint8_t coded[kScreenCompressedBufferSize];
    static uint8_t decoded[kScreenRawBufferSize];
    size_t frame_size = screen_frame_capture(display, frame_buffer, raw);
    size_t coded_size = 0;
    if (!screen_frame_compress(display, raw, coded, sizeof(coded), &coded_size)) abort();  // every frame fits
    size_t decoded_size = 0;
    size_t block = display == GuiDisplayIdFront ? kScreenFrontBlockSize : kScreenBackBlockSize;
    if (!rle_decompress(coded, coded_size, decoded, sizeof(decoded), block, &decoded_size)) abort();
    if (decoded_size != frame_size || memcmp(decoded, raw, frame_size) != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t choice = data[0] % 4;
    data++;
    size--;
    if (choice == 0) {
        uint8_t display = screen_message_display(reinterpret_cast<const char*>(data), size);
        if (display > kScreenDisplayNone + 1) abort();
    } else if (choice == 1) {
        static uint8_t out[kScreenRawBufferSize];
        size_t length = 0;
        for (size_t block : {kScreenFrontBlockSize, kScreenBackBlockSize}) {
            if (rle_decompress(data, size, out, sizeof(out), block, &length) && length > sizeof(out)) abort();
        }
    } else {
        round_trip(choice == 2 ? GuiDisplayIdFront : GuiDisplayIdBack, data, size);
    }
    return 0;
}
