// Block layout: NTH16 header ("NCMH", 12 bytes) pointing at one NDP16 ("NCM0") whose entries are
// (offset, length) pairs ended by a zero pair.
#include "usb_network/usb_ncm.h"

#include <cstring>

namespace {

// Converts between Ethernet frames and 16-bit NCM transfer blocks, and builds the class answers
// and notifications that go with them. All multi-byte fields pass through the little-endian
// helpers, so neither the alignment of a buffer nor the processor's byte order matters. Parsing
// walks a chain of datagram tables and hands each frame to a callback, while building writes one
// frame behind a fixed 28-byte prefix. Nothing is kept between calls: buffers and the block
// sequence number belong to the caller.
constexpr uint32_t kNth16Signature = 0x484D434E;  // "NCMH"
constexpr uint32_t kNdp16Signature = 0x304D434E;  // "NCM0", no CRC
constexpr size_t kNth16Size = 12;
constexpr size_t kNdp16MinSize = 16;
constexpr size_t kDatagramAlignment = 4;

constexpr uint8_t kGetNtbParameters = 0x80;
constexpr uint8_t kGetNtbInputSize = 0x85;
constexpr uint8_t kSetNtbInputSize = 0x86;
constexpr uint8_t kSetEthernetPacketFilter = 0x43;

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// The top byte is widened to unsigned before its shift, because a value of 0x80 or more moved up
// 24 bits would not fit a signed int.
uint32_t get32(const uint8_t* p) { return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24); }
void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    put16(p, static_cast<uint16_t>(v));
    put16(p + 2, static_cast<uint16_t>(v >> 16));
}

}  // namespace

bool usb_ncm_class_request(uint8_t request, const uint8_t* data, size_t size, uint8_t* answer, size_t* answer_size) {
    *answer_size = 0;
    switch (request) {
    case kGetNtbParameters:
        std::memset(answer, 0, kUsbNcmClassAnswerSize);
        put16(answer + 0, kUsbNcmClassAnswerSize);
        put16(answer + 2, 0x0001);  // 16-bit blocks only
        put32(answer + 4, kUsbNcmBlockSize);
        put16(answer + 8, kDatagramAlignment);
        put16(answer + 10, 0);
        put16(answer + 12, kDatagramAlignment);
        put32(answer + 16, kUsbNcmBlockSize);
        put16(answer + 20, kDatagramAlignment);
        put16(answer + 22, 0);
        put16(answer + 24, kDatagramAlignment);
        put16(answer + 26, 1);  // one datagram per block
        *answer_size = kUsbNcmClassAnswerSize;
        return true;
    case kGetNtbInputSize:
        put32(answer, kUsbNcmBlockSize);
        *answer_size = 4;
        return true;
    // Accepts 28 (both headers with no frame) up to 2048. A request that came without a data stage
    // arrives here with null data and is refused.
    case kSetNtbInputSize:
        // The computer may only ask for what the parameters offered.
        return data != nullptr && size >= 4 && get32(data) >= kNth16Size + kNdp16MinSize && get32(data) <= kUsbNcmBlockSize;
    case kSetEthernetPacketFilter:
        return true;
    default:
        return false;
    }
}

void usb_ncm_parse_block(const uint8_t* block, size_t size,
                         void (*frame)(const uint8_t* data, size_t size, void* context), void* context) {
    // The size test comes first, since the other two read header bytes that a shorter block would
    // not have.
    if (size < kNth16Size || get32(block) != kNth16Signature || get16(block + 4) != kNth16Size) return;
    const size_t block_length = get16(block + 8);
    if (block_length > size) return;
    size_t ndp = get16(block + 10);
    // Each NDP may chain to another; a chain that points backwards would loop.
    size_t previous = 0;
    while (ndp != 0) {
        // Offsets must strictly rise, so the walk ends even on a crafted chain: a table at 12 may
        // lead to one at 40, but not back to 12 or to itself.
        if (ndp <= previous || ndp + kNdp16MinSize > block_length || get32(block + ndp) != kNdp16Signature) return;
        const size_t ndp_length = get16(block + ndp + 4);
        if (ndp_length < kNdp16MinSize || ndp + ndp_length > block_length) return;
        // Entries start after the table's 8 header bytes. A table of the minimum length 16 has
        // room for two, at ndp + 8 and ndp + 12, the second normally being the zero pair.
        for (size_t entry = ndp + 8; entry + 4 <= ndp + ndp_length; entry += 4) {
            const size_t offset = get16(block + entry);
            const size_t length = get16(block + entry + 2);
            if (offset == 0 || length == 0) break;
            // A range past the end stops the whole parse, but frames already passed to the
            // callback stay delivered.
            if (offset + length > block_length) return;
            // The frame points into the block itself, so it is good only as long as the caller
            // leaves that buffer alone.
            frame(block + offset, length, context);
        }
        previous = ndp;
        ndp = get16(block + ndp + 6);
    }
}

// The frame starts at 12 + 16 = 28, so 100 bytes give a block of 128, and a 2048-byte buffer takes
// at most 2020 bytes of frame.
size_t usb_ncm_build_block(uint8_t* block, size_t capacity, uint16_t sequence, const void* frame, size_t size) {
    const size_t ndp = kNth16Size;
    const size_t datagram = ndp + kNdp16MinSize;  // already 4-byte aligned
    const size_t total = datagram + size;
    if (size == 0 || total > capacity || total > UINT16_MAX) return 0;
    put32(block, kNth16Signature);
    put16(block + 4, kNth16Size);
    put16(block + 6, sequence);
    put16(block + 8, static_cast<uint16_t>(total));
    put16(block + 10, static_cast<uint16_t>(ndp));
    put32(block + ndp, kNdp16Signature);
    put16(block + ndp + 4, kNdp16MinSize);
    put16(block + ndp + 6, 0);
    put16(block + ndp + 8, static_cast<uint16_t>(datagram));
    put16(block + ndp + 10, static_cast<uint16_t>(size));
    // The zero pair that ends the table; together with the one real entry it fills the 16 bytes
    // declared above.
    put32(block + ndp + 12, 0);
    std::memcpy(block + datagram, frame, size);
    return total;
}

void usb_ncm_notification_connection(uint8_t* out, uint8_t interface, bool connected) {
    const uint8_t notification[8] = {0xA1, 0x00, static_cast<uint8_t>(connected ? 1 : 0), 0, interface, 0, 0, 0};
    std::memcpy(out, notification, sizeof notification);
}

// Needs 16 bytes at `out`: an 8-byte header, whose length field says 8, then two 32-bit bit rates.
void usb_ncm_notification_speed(uint8_t* out, uint8_t interface) {
    std::memset(out, 0, 16);
    out[0] = 0xA1;
    out[1] = 0x2A;
    out[4] = interface;
    out[6] = 8;
    put32(out + 8, 480'000'000);
    put32(out + 12, 480'000'000);
}
