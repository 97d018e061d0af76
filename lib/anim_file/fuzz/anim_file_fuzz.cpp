// Feeds arbitrary bytes to the animation opener and sequencer, and to the still image decoder.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "anim_file/anim_file_i.h"
#include "anim_file/bin_image.h"

// Tries each input twice, as an animation that is opened and played and as a still image that is
// parsed and decoded. The hooks defined here replace the device's: a load error is normal for
// arbitrary bytes and is ignored, while misuse or a failed system check aborts, which the fuzzer
// records as a crash.
void anim_file_report_load_error(AnimFileProblem) {}
void anim_file_misuse() { abort(); }
extern "C" [[noreturn]] void __dexi_crash_implementation(const char*) { abort(); }

namespace {

struct Input {
    const uint8_t* data;
    size_t size;
};

bool read(void* context, uint64_t offset, void* buffer, size_t length) {
    const Input* input = static_cast<const Input*>(context);
    // Subtracting after the offset test avoids a sum that could wrap round.
    if (offset > input->size || input->size - offset < length) return false;
    std::memcpy(buffer, input->data + offset, length);
    return true;
}

void fuzz_anim(const uint8_t* data, size_t size) {
    Input input{data, size};
    AnimFile* anim = anim_file_alloc_from_source({size, read, nullptr, &input});
    if (anim == nullptr) return;
    std::vector<uint8_t> out(anim_file_info(anim).out_buffer_size);
    anim_file_set_out_buf(anim, out.data());
    const char* names[] = {"default", "idle", "a"};
    for (int tick = 0; tick < 64; ++tick) {
        // Ticks 5, 21, 37 and 53 ask for "a", "default", "idle" and "a" during play; a name the
        // input lacks leaves the range as it was.
        if (tick % 16 == 5) anim_file_set_section(anim, static_cast<uint8_t>(tick % 4), names[tick % 3]);
        anim_file_frame(anim);
    }
    anim_file_free(anim);
}

void fuzz_bin(const uint8_t* data, size_t size) {
    BinImage image;
    if (bin_image_parse(data, size, &image) != BinImageProblem::Ok) return;
    std::vector<uint32_t> row(image.header.width);
    for (uint16_t y = 0; y < image.header.height; ++y) bin_image_decode_row(image, y, row.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_anim(data, size);
    fuzz_bin(data, size);
    return 0;
}
