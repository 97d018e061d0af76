// Frame check, build, validity, the dump of a frame that failed its check, and the reading of
// what arrives: the channel of a frame and the meta channel's readiness messages.
#include "intercom/intercom_frame.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "dexi/core/check.h"
#include "dexi/core/log.h"

namespace {

// Builds, checks and prints frames around one checksum that covers the 3 header bytes and
// data_size payload bytes. Building writes the size and channel before the check, because the
// checksum reads them from the frame. Validation tests the size first, since
// intercom_frame_get_checksum halts on a size above 1019 and a received size can be anything.
constexpr size_t kHeaderSize = 3;
constexpr size_t kDumpBytesPerLine = 32;

void log_raw(const char* text, int length) {
    if (length > 0) dexi_log_tx(reinterpret_cast<const uint8_t*>(text), static_cast<size_t>(length));
}

}  // namespace

// A single byte 0x01 gives 2 ^ 4 ^ 1 = 0x0007; a following 0x00 shifts that to 0x0700.
uint16_t intercom_checksum(const uint8_t* data, size_t size) {
    // x^16 + x^2 + x + 1 reduces a byte's contribution to three shifted copies of it, so no table
    // is needed.
    uint16_t crc = 0;
    for (size_t i = 0; i < size; ++i) {
        const uint16_t x = static_cast<uint16_t>(data[i] ^ (crc >> 8));
        crc = static_cast<uint16_t>((x << 1) ^ (x << 2) ^ x ^ (crc << 8));
    }
    return crc;
}

uint16_t intercom_frame_get_checksum(const IntercomFrame* frame) {
    dexi_check(frame != nullptr && frame->data_size <= kIntercomFrameDataSizeMax);
    return intercom_checksum(reinterpret_cast<const uint8_t*>(frame), kHeaderSize + frame->data_size);
}

size_t intercom_build_frame(IntercomFrame* frame, uint8_t channel_id, const void* data, size_t size) {
    dexi_check(frame != nullptr && (data != nullptr || size == 0));
    // Longer data is cut, and the caller sends the rest using the returned size: 2000 bytes become
    // frames of 1019 and 981.
    const size_t payload_size = std::min(size, kIntercomFrameDataSizeMax);
    if (payload_size > 0) std::memcpy(frame->data, data, payload_size);
    frame->data_size = static_cast<uint16_t>(payload_size);
    frame->channel_id = channel_id;
    frame->check = intercom_frame_get_checksum(frame);
    return payload_size;
}

bool intercom_frame_is_valid(const IntercomFrame* frame) {
    dexi_check(frame != nullptr);
    return frame->data_size <= kIntercomFrameDataSizeMax && intercom_frame_get_checksum(frame) == frame->check;
}

void intercom_frame_dump(const IntercomFrame* frame) {
    dexi_check(frame != nullptr);
    char line[kDumpBytesPerLine * 3 + 32];
    const uint8_t channel_id = frame->channel_id;
    const uint16_t data_size = frame->data_size;
    log_raw(line, std::snprintf(line, sizeof line, "chan : %hhu\r\nsize : %hu\r\ndata : \r\n", channel_id, data_size));
    // Prints the full payload area whatever data_size says, as the size itself may be the corrupt
    // part. 1019 bytes make 31 rows of 32 and one of 27.
    for (size_t start = 0; start < kIntercomFrameDataSizeMax; start += kDumpBytesPerLine) {
        int length = start > 0 ? std::snprintf(line, sizeof line, "\r\n") : 0;
        const size_t end = std::min(start + kDumpBytesPerLine, kIntercomFrameDataSizeMax);
        for (size_t i = start; i < end; ++i) {
            length += std::snprintf(line + length, sizeof line - length, "%02X ", frame->data[i]);
        }
        log_raw(line, length);
    }
    const uint16_t check = frame->check;
    log_raw(line, std::snprintf(line, sizeof line, "\r\ncheck: 0x%04X\r\n", check));
}

bool intercom_frame_channel(const IntercomFrame* frame, uint8_t channel_count, uint8_t* channel_id) {
    dexi_check(channel_id != nullptr);
    if (!intercom_frame_is_valid(frame) || frame->channel_id >= channel_count) return false;
    *channel_id = frame->channel_id;
    return true;
}

bool intercom_meta_frame_read(const uint8_t* data, size_t size, uint8_t channel_count, IntercomMetaFrame* meta) {
    dexi_check(meta != nullptr && (data != nullptr || size == 0));
    if (size != sizeof(IntercomMetaFrame)) return false;
    std::memcpy(meta, data, sizeof *meta);
    return meta->type == IntercomMetaTypeChannelReady && meta->channel_id < channel_count;
}
