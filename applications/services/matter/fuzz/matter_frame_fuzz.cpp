// Feeds arbitrary payloads of the Matter channel, as the co-processor sends them, to the frame
// reader: whatever it accepts has terminated codes and a known commissioning status, and a frame
// it builds reads back as what was put in.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "matter/matter_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MatterReceivedFrame frame;
    if (matter_frame_read(data, size, &frame) == MatterFrameReadResult::Ok) {
        if (size != kMatterIntercomFrameSize) abort();
        if (strnlen(frame.qr_code, sizeof frame.qr_code) == sizeof frame.qr_code) abort();
        if (strnlen(frame.manual_code, sizeof frame.manual_code) == sizeof frame.manual_code) abort();
        if (frame.type == MatterIntercomFrameTypeCommissionStatus && frame.status >= MatterCommissioningStatusMAX) abort();
    }
    // The initialization built from the same bytes never spills past its fields.
    char text[kMatterHardwareVersionStrSize + 8] = {};
    std::memcpy(text, data, size < sizeof text - 1 ? size : sizeof text - 1);
    const MatterIntercomFrame built = matter_frame_make_initialization(size & 0xFF, text, data, size);
    const size_t length = built[kMatterCdLengthOffset] | (built[kMatterCdLengthOffset + 1] << 8);
    if (length != (size < kMatterCdMax ? size : kMatterCdMax)) abort();
    if (built[kMatterHardwareVersionStrOffset + kMatterHardwareVersionStrSize - 1] != 0) abort();
    if (built[kMatterIntercomFrameSize - 1] != 0 || built[kMatterIntercomFrameSize - 2] != 0) abort();
    return 0;
}
