// Feeds arbitrary bytes from the boot loader to the Kermit sender's receiver, as they come from
// the serial line during a transfer, in pieces of varying size. Every packet the sender sends in
// answer must be one well-formed packet within the negotiated lengths (the boot loader model's
// parser checks it), in the transfer's order (init, file name, data, end of file, break), and a
// refused reply ends the transfer for good.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "dexi/core/log.h"
#include "models/coprocessor/kermit_receiver.h"
#include "sl_updater/kermit.h"

extern "C" [[noreturn]] void __dexi_crash_implementation(const char*) { abort(); }
void dexi_log_print_format(DexiLogLevel, const char*, const char*, ...) {}

namespace {

struct Line {
    std::vector<uint8_t> file;
    size_t read = 0;
    kermit_t* kermit = nullptr;
    std::vector<uint8_t> types;
};

int32_t file_read(void* context, uint8_t* buffer, size_t length) {
    auto* line = static_cast<Line*>(context);
    const size_t count = std::min(length, line->file.size() - line->read);
    for (size_t i = 0; i < count; ++i) buffer[i] = line->file[line->read + i];
    line->read += count;
    return static_cast<int32_t>(count);
}

size_t send(void* context, const uint8_t* data, size_t length) {
    auto* line = static_cast<Line*>(context);
    KermitPacketParser parser(kermit_get_max_ext_packet_length(line->kermit));
    size_t packets = 0;
    for (size_t i = 0; i < length; ++i) {
        const auto step = parser.feed(data[i]);
        if (step == KermitPacketParser::Step::Error) abort();
        if (step == KermitPacketParser::Step::Packet) ++packets;
    }
    if (packets != 1 || !kermit_decode(parser.packet().data)) abort();
    const uint8_t type = parser.packet().type;
    const uint8_t previous = line->types.empty() ? 0 : line->types.back();
    const bool in_order = (type == 'S' && previous == 0) || (type == 'F' && previous == 'S') ||
                          (type == 'D' && (previous == 'F' || previous == 'D')) ||
                          (type == 'Z' && (previous == 'F' || previous == 'D')) || (type == 'B' && previous == 'Z');
    if (!in_order) abort();
    line->types.push_back(type);
    return length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Line line;
    // A file with bytes of every kind, long enough for several data packets of a small long length.
    line.file.resize(3000);
    for (size_t i = 0; i < line.file.size(); ++i) line.file[i] = static_cast<uint8_t>(i * 37);
    const kermit_io_t io{file_read, send};
    line.kermit = kermit_alloc(&io, &line);
    kermit_start(line.kermit, 2);
    size_t at = 0;
    bool refused = false;
    while (at < size) {
        const size_t piece = std::min<size_t>(size - at, (data[at] % 17) + 1);
        const bool accepted = kermit_feed_serial_data(line.kermit, data + at, piece);
        at += piece;
        if (refused && accepted && kermit_is_active(line.kermit)) abort();
        if (!accepted) {
            if (kermit_is_active(line.kermit)) abort();
            refused = true;
        }
    }
    kermit_free(line.kermit);
    return 0;
}
