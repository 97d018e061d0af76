// Feeds arbitrary bytes from the device to the boot loader's Kermit receiver: the packet parser
// and the file transfer. Every answer it gives is one well-formed normal packet ("Y" or "N"), the
// parser looks for a new packet after each one, and a failed transfer stays failed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "models/coprocessor/kermit_receiver.h"

namespace {

void check_answer(const std::vector<uint8_t>& answer) {
    KermitPacketParser parser;
    size_t packets = 0;
    for (uint8_t byte : answer) {
        const auto step = parser.feed(byte);
        if (step == KermitPacketParser::Step::Error) abort();
        if (step == KermitPacketParser::Step::Packet) ++packets;
    }
    if (packets != 1 || (parser.packet().type != 'Y' && parser.packet().type != 'N')) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    KermitPacketParser parser;
    KermitFileReceiver receiver;
    bool failed = false;
    for (size_t i = 0; i < size; ++i) {
        const auto step = parser.feed(data[i]);
        if (step == KermitPacketParser::Step::More) continue;
        if (parser.wanted() != 1) abort();  // after a packet or an error: looking for the next start
        const std::vector<uint8_t> answer =
            step == KermitPacketParser::Step::Packet ? receiver.take(parser.packet()) : receiver.refuse(parser.error());
        check_answer(answer);
        if (failed && receiver.state() != KermitFileReceiver::State::Failed) abort();
        failed = receiver.state() == KermitFileReceiver::State::Failed;
    }
    return 0;
}
