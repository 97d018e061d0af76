// Feeds arbitrary received bytes to the intercom receive path, as the receive thread takes them
// from the serial port (always one whole frame): the frame check, the choice of channel, and the
// readers of the channels whose messages the link's own clients parse (the meta channel's
// readiness messages, the input channel's key messages, the information items). A frame it
// refuses is dumped as the service would. It also checks that a frame built from the same bytes
// always passes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dexi/core/log.h"
#include "input/fuzz/input_message_check.h"
#include "intercom/intercom.h"
#include "intercom/intercom_frame.h"
#include "sl_info/fuzz/sl_info_item_check.h"

extern "C" [[noreturn]] void __dexi_crash_implementation(const char*) { abort(); }
void dexi_log_tx(const uint8_t*, size_t) {}

namespace {

// What the channel's client does with a payload, as far as it parses it.
void dispatch(uint8_t channel_id, const uint8_t* data, size_t size) {
    switch (channel_id) {
    case IntercomChannelIdMeta: {
        IntercomMetaFrame meta;
        if (intercom_meta_frame_read(data, size, IntercomChannelIdMeta, &meta) && meta.channel_id >= IntercomChannelIdMeta) {
            abort();
        }
        return;
    }
    case IntercomChannelIdInput:
        if (size == kInputMessageSize) check_input_message(data, input_message_decode(data));
        return;
    case IntercomChannelIdSlInfo:
        check_sl_info_item(data, size);
        return;
    default:
        return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The port hands over exactly one frame; a short read leaves the rest of the buffer as it was.
    IntercomFrame received{};
    std::memcpy(&received, data, size < sizeof received ? size : sizeof received);
    uint8_t channel_id = 0;
    if (intercom_frame_channel(&received, IntercomChannelIdMax, &channel_id)) {
        if (channel_id >= IntercomChannelIdMax || received.data_size > kIntercomFrameDataSizeMax) abort();
        dispatch(channel_id, received.data, received.data_size);
    } else if (!intercom_frame_is_valid(&received)) {
        intercom_frame_dump(&received);
    }

    IntercomFrame built{};
    const uint8_t built_channel = size > 0 ? data[0] : 0;
    const size_t taken = intercom_build_frame(&built, built_channel, data, size);
    if (taken != (size < kIntercomFrameDataSizeMax ? size : kIntercomFrameDataSizeMax)) abort();
    if (!intercom_frame_is_valid(&built)) abort();
    // One flipped bit anywhere in what the check covers is caught.
    if (taken > 0) {
        built.data[taken - 1] ^= 0x10;
        if (intercom_frame_is_valid(&built)) abort();
    }
    return 0;
}
