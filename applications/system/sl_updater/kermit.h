// The Kermit sender of the co-processor uploader: sends one file to the boot loader's Kermit
// receiver (init, file name, long data packets, end of file, break) and parses its replies.
//
// It runs in its caller's thread and has no timer of its own: the caller bounds every wait. The
// file is read and the packets are sent through the caller's `kermit_io_t` functions. Packets use
// the type-1 block check, "#" control quoting and no repeat or 8-bit prefixing; every data packet
// is filled by its encoded size, so that no packet's length passes the negotiated long length.
#pragma once

#include <cstddef>
#include <cstdint>

// Sizes of the protocol.
constexpr uint32_t kKermitDefaultMaxPacketLength = 94;
constexpr uint32_t kKermitDefaultMaxExtPacketLength = 9024;
constexpr size_t kKermitInitDataSize = 13;
constexpr uint8_t kKermitMark = 0x01;
constexpr uint8_t kKermitEnd = 0x0D;
constexpr uint8_t kKermitQuote = '#';
constexpr uint8_t kKermitSequenceModulo = 64;

typedef enum : uint8_t {
    KERMIT_PACKET_TYPE_INIT = 83,   // "S"
    KERMIT_PACKET_TYPE_DATA = 68,   // "D"
    KERMIT_PACKET_TYPE_EOF = 90,    // "Z"
    KERMIT_PACKET_TYPE_ACK = 89,    // "Y"
    KERMIT_PACKET_TYPE_NAK = 78,    // "N"
    KERMIT_PACKET_TYPE_BREAK = 66,  // "B"
    KERMIT_PACKET_TYPE_FILE = 70,   // "F"
} kermit_packet_type_t;

typedef enum : uint8_t {
    KERMIT_PACKET_STATE_ERROR = 0,
    KERMIT_PACKET_STATE_WAIT_MARK = 1,
    KERMIT_PACKET_STATE_WAIT_LEN = 2,
    KERMIT_PACKET_STATE_WAIT_SEQ = 3,
    KERMIT_PACKET_STATE_WAIT_TYPE = 4,
    KERMIT_PACKET_STATE_WAIT_CONTENTS = 5,
    KERMIT_PACKET_STATE_WAIT_CHECKSUM = 6,
    KERMIT_PACKET_STATE_WAIT_END = 7,
} kermit_packet_state_t;

typedef enum : uint8_t {
    KERMIT_FILE_TRANSFER_STATE_IDLE = 0,
    KERMIT_FILE_TRANSFER_STATE_SYNC_PARAMS = 1,
    KERMIT_FILE_TRANSFER_STATE_SEND_FILE_NAME = 2,
    KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA = 3,
    KERMIT_FILE_TRANSFER_STATE_SEND_FILE_EOF = 4,
    KERMIT_FILE_TRANSFER_STATE_SEND_BREAK = 5,
    KERMIT_FILE_TRANSFER_STATE_DONE = 6,
} kermit_file_transfer_state_t;

typedef struct {
    // Reads up to `length` bytes of the file: the bytes read, 0 at its end, negative on an error.
    int32_t (*src_file_read)(void* context, uint8_t* buffer, size_t length);
    // Sends `length` bytes on the line: the bytes sent.
    size_t (*comms_send)(void* context, const uint8_t* data, size_t length);
} kermit_io_t;

typedef struct kermit_t kermit_t;

#ifdef __cplusplus
extern "C" {
#endif

kermit_t* kermit_alloc(const kermit_io_t* io, void* io_context);
void kermit_free(kermit_t* kermit);
// Back to idle with the default lengths and sequence 0.
void kermit_reset_state(kermit_t* kermit);
// Sends the init packet, announcing `timeout_seconds` as the time-out the receiver should use.
void kermit_start(kermit_t* kermit, uint8_t timeout_seconds);
// Takes bytes the receiver sent; sends the next packet on each acknowledgement. False on a
// protocol error (the transfer is over then).
bool kermit_feed_serial_data(kermit_t* kermit, const uint8_t* data, size_t length);
// False once the transfer is done (or before it started).
bool kermit_is_active(const kermit_t* kermit);
kermit_file_transfer_state_t kermit_get_file_transfer_state(const kermit_t* kermit);

// The negotiated lengths (the defaults until the receiver acknowledged the init packet).
uint32_t kermit_get_max_packet_length(const kermit_t* kermit);
uint32_t kermit_get_max_ext_packet_length(const kermit_t* kermit);

// How `byte` goes into a data field: "#" and the byte XOR 0x40 for a control byte (both bits of
// 0x60 clear) and for 0x7F, "##" for "#" itself, the byte alone otherwise. Writes 1 or 2 bytes to
// `out` and returns how many.
size_t kermit_encode_byte(uint8_t byte, uint8_t out[2]);
// The type-1 block check of `size` bytes.
uint8_t kermit_block_check(const uint8_t* data, size_t size);

#ifdef __cplusplus
}
#endif
