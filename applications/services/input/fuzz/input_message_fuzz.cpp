// Feeds arbitrary messages of the input channel, as the co-processor sends them, to the decoder:
// every message either reaches exactly the key its device owns or none.
#include <cstddef>
#include <cstdint>

#include "input/fuzz/input_message_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size != kInputMessageSize) return 0;  // the service drops other sizes before decoding
    check_input_message(data, input_message_decode(data));
    return 0;
}
