// Fuzz target for the toolkit's parsers of outside input: text (UTF-8 and "#RRGGBB text#" runs,
// as the display API passes it on) measured and drawn in every way labels use, and PNG files
// decoded through the decoder table and drawn. The first byte chooses: 'T' text, 'P' PNG.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "toolkit/draw.h"
#include "toolkit/font.h"
#include "toolkit/image.h"

// The toolkit's checks end here outside the firmware.
extern "C" [[noreturn]] void __dexi_crash_implementation(const char*) {
    // Aborting turns a failed check into a crash that the fuzzer reports with its input.
    abort();
}

namespace {

// The fuzz input posing as a file. The bytes are borrowed, and the single read position is shared
// by all handles.
struct Memory {
    const uint8_t* data;
    size_t size;
    size_t position;
};

// The path is ignored, so any name opens the same bytes. Rewinding matters because a failed decode
// makes the cache open the file again.
void* open(const char*, void* context) {
    static_cast<Memory*>(context)->position = 0;
    return context;
}
int32_t read(void* file, void* buffer, uint32_t size, void*) {
    auto* memory = static_cast<Memory*>(file);
    // A read past the end is cut short and finally returns 0, not an error.
    size_t count = std::min<size_t>(size, memory->size - memory->position);
    memcpy(buffer, memory->data + memory->position, count);
    memory->position += count;
    return int32_t(count);
}
int64_t size(void* file, void*) {
    return int64_t(static_cast<Memory*>(file)->size);
}
void close(void*, void*) {}

void draw_text_every_way(const std::string& text) {
    std::vector<uint8_t> gray(40 * 20);
    std::vector<uint8_t> rgb(40 * 20 * 3);
    for(bool recolor : {false, true}) {
        // The widths include a negative one and zero as well as a narrow and a buffer-wide one.
        for(TkCoord width : {-1, 0, 7, 40}) {
            tk_text_measure(text.c_str(), &tk_font_tiny_5_8, 1, 1, width, recolor);
        }
        for(bool wrap : {false, true}) {
            TkTextDescriptor descriptor{};
            descriptor.font = &tk_font_tiny_5_8;
            descriptor.color = kTkColorWhite;
            descriptor.opacity = 200;
            descriptor.recolor = recolor;
            descriptor.wrap = wrap;
            // Dots follow wrap, so two of the four combinations are drawn: both off and both on.
            descriptor.dots = wrap;
            descriptor.align = TkTextAlignCenter;
            // The area starts left of the buffer, so text there depends on clipping.
            TkArea area{-3, 2, 30, 15};
            TkDrawContext l8 = tk_draw_context_for_buffer(gray.data(), 40, 20, 40, TkColorFormatL8);
            tk_draw_text(&l8, &area, text.c_str(), &descriptor);
            TkDrawContext bgr = tk_draw_context_for_buffer(rgb.data(), 40, 20, 120, TkColorFormatRgb888);
            tk_draw_text(&bgr, &area, text.c_str(), &descriptor);
        }
    }
}

void decode_png(const uint8_t* data, size_t length) {
    Memory memory{data, length, 0};
    // tk_file_system_set copies this struct, but its context still points at `memory` on this
    // stack frame, so each input installs its own before opening.
    TkFileSystem system{open, read, size, close, &memory};
    tk_file_system_set(&system);
    TkImageCacheEntry* entry = tk_image_cache_open("fuzz.png");
    if(entry) {
        std::vector<uint8_t> gray(32 * 32);
        TkDrawContext context = tk_draw_context_for_buffer(gray.data(), 32, 32, 32, TkColorFormatL8);
        TkImageDrawDescriptor descriptor{255, kTkColorWhite, 100, 2};
        TkArea area{-5, -5, 40, 40};
        tk_draw_image(&context, &area, tk_image_cache_descriptor(entry), &descriptor);
        tk_image_cache_close(entry);
    }
    // A closed entry stays cached, and the next input has the same name, so without the drop it
    // would get this picture back. Dropping also forgets a reported failure.
    tk_image_cache_drop(nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t length) {
    if(length < 1) return 0;
    // Any first byte other than 'P' selects text, not just 'T'.
    if(data[0] == 'P') {
        decode_png(data + 1, length - 1);
    } else {
        // Going through c_str ends the text at its first zero byte.
        draw_text_every_way(std::string(reinterpret_cast<const char*>(data + 1), length - 1).c_str());
    }
    return 0;
}
