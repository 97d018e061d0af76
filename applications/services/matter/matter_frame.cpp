// Building and reading the Matter channel's frames, byte by byte.
#include "matter/matter_frame.h"

#include <cstring>

namespace {

// Converts between Matter frames and plain values using fixed offsets and explicit low-byte-first
// order, so the result does not depend on the host's byte order or struct padding. The builders
// start from matter_frame_make's zeroed array and fill in their fields; the reader checks the
// size, clears its output and then fills only what the frame's type carries.
void put_u16(MatterIntercomFrame& frame, size_t offset, uint16_t value) {
    frame[offset] = static_cast<uint8_t>(value & 0xFF);
    frame[offset + 1] = static_cast<uint8_t>(value >> 8);
}

// Copies a fixed text field and terminates it within the field, whatever the peer sent.
void read_text(const uint8_t* data, size_t offset, size_t size, char* text) {
    std::memcpy(text, data + offset, size);
    text[size - 1] = '\0';
}

}  // namespace

MatterIntercomFrame matter_frame_make(MatterIntercomFrameType type) {
    // The zero fill is what ends the texts and pads the frame; the other builders rely on it and
    // write no terminators.
    MatterIntercomFrame frame{};
    put_u16(frame, 0, type);
    return frame;
}

MatterIntercomFrame matter_frame_make_byte(MatterIntercomFrameType type, uint8_t value) {
    MatterIntercomFrame frame = matter_frame_make(type);
    frame[kMatterFramePayloadOffset] = value;
    return frame;
}

MatterIntercomFrame matter_frame_make_initialization(uint8_t hardware_version, const char* hardware_version_text,
                                                     const uint8_t* certificate, size_t certificate_length) {
    MatterIntercomFrame frame = matter_frame_make(MatterIntercomFrameTypeInitialization);
    frame[kMatterHardwareVersionNumOffset] = hardware_version;
    // At most 19 characters are copied, to offsets 3 to 21, so offset 22 stays zero as the
    // terminator.
    const size_t text_length = strnlen(hardware_version_text, kMatterHardwareVersionStrSize - 1);
    std::memcpy(&frame[kMatterHardwareVersionStrOffset], hardware_version_text, text_length);
    // The length is cut before it is stored, so the field agrees with the bytes copied: 600
    // becomes 511, stored as FF 01.
    if (certificate_length > kMatterCdMax) certificate_length = kMatterCdMax;
    put_u16(frame, kMatterCdLengthOffset, static_cast<uint16_t>(certificate_length));
    // The guard allows a null certificate with length 0, since memcpy must not be given a null
    // pointer even for no bytes.
    if (certificate_length > 0) std::memcpy(&frame[kMatterCdOffset], certificate, certificate_length);
    return frame;
}

// The bytes 03 01 give 0x0103, which is 259, a switch state.
uint16_t matter_frame_type(const uint8_t* data) { return static_cast<uint16_t>(data[0] | (data[1] << 8)); }

MatterFrameReadResult matter_frame_read(const uint8_t* data, size_t size, MatterReceivedFrame* frame) {
    // This comes before any access, because the reads below use fixed offsets. On this result the
    // output is left untouched.
    if (size != kMatterIntercomFrameSize) return MatterFrameReadResult::WrongSize;
    std::memset(frame, 0, sizeof *frame);
    const uint16_t type = matter_frame_type(data);
    const uint8_t first = data[kMatterFramePayloadOffset];
    frame->type = static_cast<MatterIntercomFrameType>(type);
    switch (type) {
    case MatterIntercomFrameTypeBackendReady:
        return MatterFrameReadResult::Ok;
    case MatterIntercomFrameTypeSwitchState:
        frame->value = first != 0;
        return MatterFrameReadResult::Ok;
    case MatterIntercomFrameTypePairingCodes:
        read_text(data, kMatterQrCodeOffset, kMatterQrCodeSize, frame->qr_code);
        read_text(data, kMatterManualCodeOffset, kMatterManualCodeSize, frame->manual_code);
        return MatterFrameReadResult::Ok;
    case MatterIntercomFrameTypeCommissionStatus:
        // Checked before the cast, so 3 is accepted and 4 refused.
        if (first >= MatterCommissioningStatusMAX) return MatterFrameReadResult::BadStatus;
        frame->status = static_cast<MatterCommissioningStatus>(first);
        return MatterFrameReadResult::Ok;
    case MatterIntercomFrameTypeFabricCountUpdate:
        frame->fabric_count = first;
        return MatterFrameReadResult::Ok;
    // Types meant only for the co-processor, such as 257, end here too; the type has already been
    // stored in the output.
    default:
        return MatterFrameReadResult::UnknownType;
    }
}
