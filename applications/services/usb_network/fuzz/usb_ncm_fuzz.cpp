// Feeds arbitrary transfer blocks, as the computer sends them on the bulk OUT endpoint, to the NCM
// block parser: every datagram it hands on must lie inside the block's declared length. The first
// byte also picks a class request, whose data is the rest of the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "usb_network/usb_ncm.h"

namespace {

struct Block {
    const uint8_t* start;
    size_t size;
};

void check_datagram(const uint8_t* data, size_t size, void* context) {
    const auto* block = static_cast<const Block*>(context);
    if (size == 0 || data < block->start || data + size > block->start + block->size) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kUsbNcmBlockSize) size = kUsbNcmBlockSize;
    Block block{data, size};
    usb_ncm_parse_block(data, size, check_datagram, &block);
    if (size > 0) {
        uint8_t answer[kUsbNcmClassAnswerSize];
        size_t answer_size = 0;
        usb_ncm_class_request(data[0], data + 1, size - 1, answer, &answer_size);
        if (answer_size > sizeof answer) abort();
    }
    return 0;
}
