// The intercom wire frame: always 1024 bytes, little-endian fields, a CRC-16 (polynomial 0x0007,
// initial 0, MSB first, no reflection, no final XOR) over the header and the meaningful payload.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

constexpr size_t kIntercomFrameSize = 1024;
constexpr size_t kIntercomFrameDataSizeMax = 1019;

struct __attribute__((packed)) IntercomFrame {
    uint8_t channel_id;
    uint16_t data_size;
    uint8_t data[kIntercomFrameDataSizeMax];
    uint16_t check;
};

static_assert(sizeof(IntercomFrame) == kIntercomFrameSize);
static_assert(offsetof(IntercomFrame, data_size) == 1);
static_assert(offsetof(IntercomFrame, data) == 3);
static_assert(offsetof(IntercomFrame, check) == 1022);
// The fields are stored as the processor holds them, which is the wire's byte order only here.
static_assert(std::endian::native == std::endian::little);

// One step of the start-up synchronisation: the byte to exchange, sent once or repeatedly.
struct IntercomSyncSequence {
    uint8_t leader;
    bool repeat_leader;
};

// Payload of every frame on the meta channel.
enum IntercomMetaType : uint8_t {
    IntercomMetaTypeChannelReady = 0,
    IntercomMetaTypeMax = 1,
};

struct __attribute__((packed)) IntercomMetaFrame {
    uint8_t type;
    uint8_t channel_id;
};
static_assert(sizeof(IntercomMetaFrame) == 2);

// The frame check over any bytes.
uint16_t intercom_checksum(const uint8_t* data, size_t size);
// The check of a frame: channel id, both size bytes and exactly `data_size` payload bytes. The
// size must be valid (below 1020).
uint16_t intercom_frame_get_checksum(const IntercomFrame* frame);
// Copies min(size, 1019) payload bytes, fills in the header and the check; returns the payload
// size taken. The padding keeps what the buffer held.
size_t intercom_build_frame(IntercomFrame* frame, uint8_t channel_id, const void* data, size_t size);
// A size below 1020 and a matching check.
bool intercom_frame_is_valid(const IntercomFrame* frame);
// Writes the frame raw to the log: channel, size, all 1019 payload bytes in hex, the check.
void intercom_frame_dump(const IntercomFrame* frame);

// The receive path's decision on a frame: true, with its channel, for a frame to hand to that
// channel; false for one the link treats as broken (a failed check, or a channel at or beyond
// `channel_count`).
bool intercom_frame_channel(const IntercomFrame* frame, uint8_t channel_count, uint8_t* channel_id);
// Reads a meta channel payload: false for one that is not a readiness message for a channel below
// `channel_count` (another size or type).
bool intercom_meta_frame_read(const uint8_t* data, size_t size, uint8_t channel_count, IntercomMetaFrame* meta);
