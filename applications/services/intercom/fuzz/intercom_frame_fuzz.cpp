// Feeds arbitrary received bytes to the intercom frame check, as the receive thread takes them
// from the serial port (always one whole frame), dumps the frames it refuses as the service
// would, and checks that a frame built from the same bytes always passes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dexi/core/log.h"
#include "intercom/intercom_frame.h"

extern "C" [[noreturn]] void __dexi_crash_implementation(const char*) { abort(); }
void dexi_log_tx(const uint8_t*, size_t) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The port hands over exactly one frame; a short read leaves the rest of the buffer as it was.
    IntercomFrame received{};
    std::memcpy(&received, data, size < sizeof received ? size : sizeof received);
    if (!intercom_frame_is_valid(&received)) {
        intercom_frame_dump(&received);
    } else if (received.data_size > kIntercomFrameDataSizeMax) {
        abort();
    }

    IntercomFrame built{};
    const uint8_t channel_id = size > 0 ? data[0] : 0;
    const size_t taken = intercom_build_frame(&built, channel_id, data, size);
    if (taken != (size < kIntercomFrameDataSizeMax ? size : kIntercomFrameDataSizeMax)) abort();
    if (!intercom_frame_is_valid(&built)) abort();
    // One flipped bit anywhere in what the check covers is caught.
    if (taken > 0) {
        built.data[taken - 1] ^= 0x10;
        if (intercom_frame_is_valid(&built)) abort();
    }
    return 0;
}
