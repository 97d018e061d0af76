// The Kermit sender: builds the packets of one file transfer and parses the receiver's replies
// byte by byte. Everything runs in the caller's thread; there is no retransmission, so any reply
// other than the expected acknowledgement ends the transfer.
#include "sl_updater/kermit.h"

#include <cstdlib>
#include <cstring>

#include "dexi/core/check.h"
#include "dexi/core/log.h"

namespace {

// Runs a transfer as a strict exchange of one packet and one acknowledgement. kermit_start sends
// the init packet, and from then on the caller's received bytes pass through a small state
// machine. A complete acknowledgement advances the transfer state and sends the following packet
// from inside the feed call. File bytes are pulled on demand, quoted straight into the packet
// buffer and framed there, so one allocation serves every packet. The sequence counter, the
// negotiated lengths and the unread rest of the last file read live in kermit_t and carry over
// from one acknowledgement to the next.
constexpr const char* kTag = "Kermit";
constexpr const char kFileName[] = "FIRMWA.RPS";
// A long length travels as two characters, quotient and remainder by 95, because 95 values fit the
// printable range. The largest is 94 * 95 + 94 = 9024, the default long length.
constexpr uint32_t kLongLengthBase = 95;
// Normal packets carry at most 94 length units, the most one length character can say.
constexpr uint32_t kNormalPacketLengthMax = 94;
// Header of a long packet: MARK, LEN, SEQ, TYPE, LENX1, LENX2, HCHECK.
constexpr size_t kLongHeaderSize = 7;
constexpr size_t kNormalHeaderSize = 4;  // MARK, LEN, SEQ, TYPE
constexpr size_t kFooterSize = 2;        // CHECK, END
// The smallest long length that carries a quoted byte and the check.
constexpr uint32_t kExtPacketLengthMin = 3;

// Moves a value of 0 to 94 into printable ASCII, 32 to 126: 3 becomes '#', 94 becomes '~'.
constexpr uint8_t tochar(uint32_t value) { return static_cast<uint8_t>(value + 32); }
// A character under 32 wraps to a value near 2^32, so a caller has to test the raw byte or clamp
// the result.
constexpr uint32_t unchar(uint8_t character) { return static_cast<uint32_t>(character) - 32; }

// The reply being received. The fields keep their values after the end byte, until the next packet
// overwrites them, which lets process_packet and take_ack read them.
struct kermit_rx_t {
    // LEN is at most 94 and counts SEQ, TYPE and the check too, so at most 91 bytes land here.
    uint8_t contents[kNormalPacketLengthMax];
    size_t size;
    uint8_t type;
    kermit_packet_state_t state;
    uint8_t seq;
    // Kept as the raw character and decoded with unchar at each use.
    uint8_t len;
    // The 8-bit sum of the raw characters from LEN on, without the MARK.
    uint8_t checksum;
};

}  // namespace

// Owns `source` and `packet`; `io_context` stays the caller's and has to outlive this object.
struct kermit_t {
    // Limits the LEN of incoming replies.
    uint32_t max_packet_length;
    // Counts the encoded data plus its check byte, and also bounds one read of the file.
    uint32_t max_ext_packet_length;
    // Number of the packet that awaits its acknowledgement; it moves only when a reply with the
    // same number is accepted.
    uint8_t seq_counter;
    kermit_io_t io;
    void* io_context;
    kermit_rx_t rx;
    kermit_file_transfer_state_t file_transfer_state;
    // Bytes read from the file that did not fit the previous data packet.
    uint8_t* source;
    size_t source_size;
    // Never passes source_size; when the two are equal the buffer is used up and the next byte
    // needs a read.
    size_t source_used;
    uint8_t* packet;  // the packet being sent, header to end
};

namespace {

// The long length already includes the check, so the fullest packet takes 7 + 9023 + 2 = 9032
// bytes, one less than this.
size_t packet_capacity() { return kLongHeaderSize + kKermitDefaultMaxExtPacketLength + kFooterSize; }

void send_packet(kermit_t* kermit, uint8_t type, const uint8_t* data, size_t size, bool is_long) {
    uint8_t* packet = kermit->packet;
    size_t at = 0;
    packet[at++] = kKermitMark;
    if (is_long) {
        // For 200 encoded bytes the length is 201, sent as 201 / 95 = 2 and 201 % 95 = 11, the
        // characters '"' and '+'. LEN itself is 0, which marks the packet as long.
        const uint32_t length = static_cast<uint32_t>(size) + 1;  // the data and the check
        packet[at++] = tochar(0);
        packet[at++] = tochar(kermit->seq_counter);
        packet[at++] = type;
        packet[at++] = tochar(length / kLongLengthBase);
        packet[at++] = tochar(length % kLongLengthBase);
        // The header has its own check over the five characters from LEN to LENX2.
        packet[at] = kermit_block_check(packet + 1, at - 1);
        ++at;
    } else {
        // A normal LEN counts SEQ, TYPE and the check besides the data: the 13 init bytes give 16,
        // sent as '0'.
        packet[at++] = tochar(static_cast<uint32_t>(size) + 3);
        packet[at++] = tochar(kermit->seq_counter);
        packet[at++] = type;
    }
    // send_next_data has already encoded its field at this very place, behind the seven header
    // bytes, so only the other packets are copied.
    if (size > 0 && data != packet + at) std::memmove(packet + at, data, size);
    at += size;
    // Covers all that follows the MARK, for a long packet including the header's check.
    packet[at] = kermit_block_check(packet + 1, at - 1);
    ++at;
    packet[at++] = kKermitEnd;
    kermit->io.comms_send(kermit->io_context, packet, at);
}

// Goes out as a normal packet, since long packets are only agreed on by the answer to it. The 9024
// bytes offered appear as the two characters for 94 and 94.
void send_init(kermit_t* kermit, uint8_t timeout_seconds) {
    const uint32_t ext = kKermitDefaultMaxExtPacketLength;
    const uint8_t init[kKermitInitDataSize] = {
        tochar(kKermitDefaultMaxPacketLength),
        tochar(timeout_seconds),
        32,           // NPAD: no padding
        64,           // PADC
        45,           // EOL: carriage return
        kKermitQuote,  // QCTL
        'N',          // EBQ: no 8-bit prefixing
        '1',          // BCT: type-1 block check
        32,           // RPT: no repeat counts
        34,           // CAPAS: long packets
        32,           // WSLOTS: no sliding windows
        tochar(ext / kLongLengthBase),
        tochar(ext % kLongLengthBase),
    };
    send_packet(kermit, KERMIT_PACKET_TYPE_INIT, init, sizeof init, false);
}

// The next bytes of the file, read ahead into `source`; 0 at its end, negative on an error.
int32_t refill_source(kermit_t* kermit) {
    // Emptied before the read, so that an end of file or an error does not leave old bytes to be
    // sent again.
    kermit->source_used = 0;
    kermit->source_size = 0;
    const int32_t read = kermit->io.src_file_read(kermit->io_context, kermit->source, kermit->max_ext_packet_length);
    if (read > 0) kermit->source_size = static_cast<size_t>(read);
    return read;
}

// Encodes file bytes into the packet's data field until the next one would not fit: the data
// and the check stay within the negotiated long length, however many bytes need quoting.
// Returns the field's size, or -1 when the file could not be read.
int32_t fill_data_field(kermit_t* kermit, uint8_t* field) {
    // One unit of the long length belongs to the block check.
    const size_t capacity = kermit->max_ext_packet_length - 1;
    size_t size = 0;
    for (;;) {
        // A packet may be filled from several reads. At the end of the file the loop keeps what it
        // has gathered, and the next call reads again, so the reader must go on returning 0 there.
        if (kermit->source_used == kermit->source_size) {
            const int32_t read = refill_source(kermit);
            if (read < 0) return -1;
            if (read == 0) break;
        }
        uint8_t encoded[2];
        const size_t length = kermit_encode_byte(kermit->source[kermit->source_used], encoded);
        // The byte stays in `source` and opens the next packet. With a long length of 3 the
        // capacity is 2, room for one quoted byte or two plain ones.
        if (size + length > capacity) break;
        std::memcpy(field + size, encoded, length);
        size += length;
        ++kermit->source_used;
    }
    return static_cast<int32_t>(size);
}

// Encodes in place behind the space for the long header, then lets send_packet write the header in
// front.
bool send_next_data(kermit_t* kermit) {
    uint8_t* field = kermit->packet + kLongHeaderSize;
    const int32_t size = fill_data_field(kermit, field);
    if (size < 0) {
        dexi_log_print_format(DexiLogLevelError, kTag, "File read error");
        return false;
    }
    // Nothing encoded means the file has ended. An empty file gets here right after its name was
    // acknowledged and sends no data packet at all.
    if (size == 0) {
        dexi_log_print_format(DexiLogLevelInfo, kTag, "EOF packet");
        kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_SEND_FILE_EOF;
        send_packet(kermit, KERMIT_PACKET_TYPE_EOF, nullptr, 0, false);
        return true;
    }
    kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA;
    send_packet(kermit, KERMIT_PACKET_TYPE_DATA, field, static_cast<size_t>(size), true);
    return true;
}

bool take_init_ack(kermit_t* kermit) {
    const kermit_rx_t& rx = kermit->rx;
    // The exact size is required because the long length sits in the last two of the 13 fields.
    if (rx.size != kKermitInitDataSize) {
        dexi_log_print_format(DexiLogLevelError, kTag, "Invalid ACK packet size: %ld", static_cast<long>(rx.size));
        return false;
    }
    uint32_t max_length = unchar(rx.contents[0]);
    // The characters '!' and '%' stand for 1 and 5, which gives 1 * 95 + 5 = 100.
    uint32_t ext_length = unchar(rx.contents[11]) * kLongLengthBase + unchar(rx.contents[12]);
    dexi_log_print_format(DexiLogLevelInfo, kTag, "Established max len: %ld, max ext len: %ld",
                          static_cast<long>(max_length), static_cast<long>(ext_length));
    // What the receiver takes, within what this side can build and what the protocol can say.
    if (max_length > kNormalPacketLengthMax) max_length = kNormalPacketLengthMax;
    if (ext_length > kKermitDefaultMaxExtPacketLength) ext_length = kKermitDefaultMaxExtPacketLength;
    // Below 3 a normal packet cannot hold SEQ, TYPE and check. A long length below 3 could leave a
    // quoted byte no room, and the empty field would pass for the end of the file.
    if (max_length < 3 || ext_length < kExtPacketLengthMin) {
        dexi_log_print_format(DexiLogLevelError, kTag, "Unusable packet lengths");
        return false;
    }
    // Stored only after both lengths passed, so a refused answer leaves the defaults in place.
    kermit->max_packet_length = max_length;
    kermit->max_ext_packet_length = ext_length;
    return true;
}

bool take_ack(kermit_t* kermit) {
    if (kermit->rx.seq != kermit->seq_counter) {
        dexi_log_print_format(DexiLogLevelError, kTag, "Broken sequencing");
        return false;
    }
    const kermit_file_transfer_state_t state = kermit->file_transfer_state;
    if (state == KERMIT_FILE_TRANSFER_STATE_SYNC_PARAMS && !take_init_ack(kermit)) return false;
    // Advanced before the switch, because the packet sent there must carry the new number. After
    // 63 comes 0.
    kermit->seq_counter = static_cast<uint8_t>((kermit->seq_counter + 1) % kKermitSequenceModulo);
    switch (state) {
    case KERMIT_FILE_TRANSFER_STATE_SYNC_PARAMS:
        kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_SEND_FILE_NAME;
        send_packet(kermit, KERMIT_PACKET_TYPE_FILE, reinterpret_cast<const uint8_t*>(kFileName),
                    sizeof kFileName - 1, false);
        return true;
    // The acknowledgement of the name and that of a data packet ask for the same thing, the next
    // piece of the file.
    case KERMIT_FILE_TRANSFER_STATE_SEND_FILE_NAME:
    case KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA:
        return send_next_data(kermit);
    case KERMIT_FILE_TRANSFER_STATE_SEND_FILE_EOF:
        kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_SEND_BREAK;
        send_packet(kermit, KERMIT_PACKET_TYPE_BREAK, nullptr, 0, false);
        return true;
    case KERMIT_FILE_TRANSFER_STATE_SEND_BREAK:
        // Makes kermit_is_active false, so the bytes that follow are no longer parsed.
        kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_DONE;
        dexi_log_print_format(DexiLogLevelInfo, kTag, "File transfer done");
        return true;
    default:
        return false;
    }
}

bool process_packet(kermit_t* kermit) {
    const uint8_t type = kermit->rx.type;
    if (type == KERMIT_PACKET_TYPE_ACK) return take_ack(kermit);
    if (type == KERMIT_PACKET_TYPE_NAK) {
        dexi_log_print_format(DexiLogLevelError, kTag, "NAK received");
        return false;
    }
    dexi_log_print_format(DexiLogLevelError, kTag, "Unsupported packet type: '%c' (%02xh)",
                          (type >= 0x20 && type < 0x7F) ? type : '?', type);
    return false;
}

// One byte of a reply; false on a protocol error.
bool receive_byte(kermit_t* kermit, uint8_t byte) {
    kermit_rx_t& rx = kermit->rx;
    switch (rx.state) {
    case KERMIT_PACKET_STATE_WAIT_MARK:
        if (byte == kKermitMark) rx.state = KERMIT_PACKET_STATE_WAIT_LEN;
        return true;  // text before a packet is not a packet
    case KERMIT_PACKET_STATE_WAIT_LEN: {
        const uint32_t length = unchar(byte);
        // Tests the raw byte, since unchar would turn a control character into a huge length.
        if (byte < 32 + 3) {
            dexi_log_print_format(DexiLogLevelError, kTag, "Invalid packet length: %u < 3",
                                  static_cast<unsigned>(byte < 32 ? 0 : length));
            return false;
        }
        // This bound keeps the data within `contents`.
        if (length > kermit->max_packet_length) {
            dexi_log_print_format(DexiLogLevelError, kTag, "Invalid packet length: %u > %lu",
                                  static_cast<unsigned>(length), static_cast<unsigned long>(kermit->max_packet_length));
            return false;
        }
        rx.len = byte;
        rx.checksum = byte;
        rx.size = 0;
        rx.state = KERMIT_PACKET_STATE_WAIT_SEQ;
        return true;
    }
    case KERMIT_PACKET_STATE_WAIT_SEQ:
        rx.seq = static_cast<uint8_t>(unchar(byte) % kKermitSequenceModulo);
        rx.checksum = static_cast<uint8_t>(rx.checksum + byte);
        rx.state = KERMIT_PACKET_STATE_WAIT_TYPE;
        return true;
    case KERMIT_PACKET_STATE_WAIT_TYPE:
        rx.type = byte;
        rx.checksum = static_cast<uint8_t>(rx.checksum + byte);
        // LEN 3 means no data. Going to the contents state then would store the check as data, and
        // the size, already 1, would miss the 0 it is compared with.
        rx.state = unchar(rx.len) > 3 ? KERMIT_PACKET_STATE_WAIT_CONTENTS : KERMIT_PACKET_STATE_WAIT_CHECKSUM;
        return true;
    case KERMIT_PACKET_STATE_WAIT_CONTENTS:
        rx.contents[rx.size++] = byte;
        rx.checksum = static_cast<uint8_t>(rx.checksum + byte);
        // LEN 16 ends the data after 13 bytes.
        if (rx.size == unchar(rx.len) - 3) rx.state = KERMIT_PACKET_STATE_WAIT_CHECKSUM;
        return true;
    case KERMIT_PACKET_STATE_WAIT_CHECKSUM:
        // Same folding as kermit_block_check, applied to the running sum.
        if (byte != tochar((rx.checksum + (rx.checksum >> 6)) & 0x3F)) {
            dexi_log_print_format(DexiLogLevelError, kTag, "Invalid checksum");
            return false;
        }
        rx.state = KERMIT_PACKET_STATE_WAIT_END;
        return true;
    case KERMIT_PACKET_STATE_WAIT_END:
        if (byte != kKermitEnd) {
            dexi_log_print_format(DexiLogLevelError, kTag, "Invalid end of packet");
            return false;
        }
        // Ready for the next packet before this one is acted on; if acting on it fails,
        // kermit_feed_serial_data puts the error state over this one.
        rx.state = KERMIT_PACKET_STATE_WAIT_MARK;
        return process_packet(kermit);
    case KERMIT_PACKET_STATE_ERROR:
        return false;
    }
    return false;
}

}  // namespace

size_t kermit_encode_byte(uint8_t byte, uint8_t out[2]) {
    // The test ignores the top bit: 0x0D becomes '#' and 'M', 0x8D becomes '#' and 0xCD.
    if ((byte & 0x60) == 0 || byte == 0x7F) {
        out[0] = kKermitQuote;
        out[1] = static_cast<uint8_t>(byte ^ 0x40);
        return 2;
    }
    if (byte == kKermitQuote) {
        out[0] = kKermitQuote;
        out[1] = kKermitQuote;
        return 2;
    }
    out[0] = byte;
    return 1;
}

// Adds the top two bits of the 8-bit sum to its low six: a sum of 197 gives 197 + 3 = 200, the low
// six bits are 8, and the check is '('.
uint8_t kermit_block_check(const uint8_t* data, size_t size) {
    uint8_t sum = 0;
    for (size_t i = 0; i < size; ++i) sum = static_cast<uint8_t>(sum + data[i]);
    return tochar((sum + (sum >> 6)) & 0x3F);
}

kermit_t* kermit_alloc(const kermit_io_t* io, void* io_context) {
    dexi_check(io != nullptr && io->src_file_read != nullptr && io->comms_send != nullptr);
    auto* kermit = static_cast<kermit_t*>(calloc(1, sizeof(kermit_t)));
    // Copied, so the caller's struct may be a local.
    kermit->io = *io;
    kermit->io_context = io_context;
    // The negotiated long length is clamped to this size, so a read of that length fits.
    kermit->source = static_cast<uint8_t*>(malloc(kKermitDefaultMaxExtPacketLength));
    kermit->packet = static_cast<uint8_t*>(malloc(packet_capacity()));
    kermit_reset_state(kermit);
    return kermit;
}

void kermit_free(kermit_t* kermit) {
    dexi_check(kermit != nullptr);
    free(kermit->source);
    free(kermit->packet);
    free(kermit);
}

// Keeps the callbacks and both buffers but drops bytes read ahead. It does not rewind the file:
// the caller has to supply it from its start before the next transfer.
void kermit_reset_state(kermit_t* kermit) {
    dexi_check(kermit != nullptr);
    kermit->max_packet_length = kKermitDefaultMaxPacketLength;
    kermit->max_ext_packet_length = kKermitDefaultMaxExtPacketLength;
    kermit->seq_counter = 0;
    kermit->rx = kermit_rx_t{};
    kermit->rx.state = KERMIT_PACKET_STATE_WAIT_MARK;
    kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_IDLE;
    kermit->source_size = 0;
    kermit->source_used = 0;
}

void kermit_start(kermit_t* kermit, uint8_t timeout_seconds) {
    dexi_check(kermit != nullptr);
    kermit_reset_state(kermit);
    kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_SYNC_PARAMS;
    send_init(kermit, timeout_seconds);
}

bool kermit_feed_serial_data(kermit_t* kermit, const uint8_t* data, size_t length) {
    dexi_check(kermit != nullptr && (data != nullptr || length == 0));
    for (size_t i = 0; i < length; ++i) {
        // Bytes after the end are dropped: the result is true after a finished transfer and false
        // after an error, until a reset.
        if (!kermit_is_active(kermit)) return kermit->rx.state != KERMIT_PACKET_STATE_ERROR;
        if (!receive_byte(kermit, data[i])) {
            // The error state outlasts this call, while IDLE makes the transfer inactive, so no
            // later byte can revive it.
            kermit->rx.state = KERMIT_PACKET_STATE_ERROR;
            kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_IDLE;
            return false;
        }
    }
    return true;
}

bool kermit_is_active(const kermit_t* kermit) {
    dexi_check(kermit != nullptr);
    return kermit->file_transfer_state != KERMIT_FILE_TRANSFER_STATE_IDLE &&
           kermit->file_transfer_state != KERMIT_FILE_TRANSFER_STATE_DONE;
}

kermit_file_transfer_state_t kermit_get_file_transfer_state(const kermit_t* kermit) {
    dexi_check(kermit != nullptr);
    return kermit->file_transfer_state;
}

uint32_t kermit_get_max_packet_length(const kermit_t* kermit) { return kermit->max_packet_length; }

uint32_t kermit_get_max_ext_packet_length(const kermit_t* kermit) { return kermit->max_ext_packet_length; }
