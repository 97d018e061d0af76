// Encoding and judging of the key store's messages.
#include "tls_crypto_client/tls_crypto_message.h"

#include <cstring>

namespace {

// Stores the low byte first whatever the processor's own byte order: 800 (0x320) becomes 20 03 00
// 00.
void put_u32(uint8_t* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t get_u32(const uint8_t* in) {
    // Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more shifted by
    // 24 would run into the sign bit.
    return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 | static_cast<uint32_t>(in[2]) << 16 |
           static_cast<uint32_t>(in[3]) << 24;
}

}  // namespace

size_t tls_crypto_message_write(int32_t type, uint8_t key_slot, const uint8_t* data, size_t data_size, uint8_t* out) {
    put_u32(out, static_cast<uint32_t>(type));
    put_u32(out + 4, static_cast<uint32_t>(data_size));
    out[8] = key_slot;
    out[9] = out[10] = out[11] = 0;
    // `data_size` is not checked here, so the caller must keep to the limit; `data` may be null
    // when it is zero.
    if (data_size > 0) std::memcpy(out + kTlsCryptoHeaderSize, data, data_size);
    return kTlsCryptoHeaderSize + data_size;
}

bool tls_crypto_message_read(const uint8_t* bytes, size_t size, TlsCryptoMessage* message) {
    if (size < kTlsCryptoHeaderSize) return false;
    const uint32_t data_size = get_u32(bytes + 4);
    // The limit is tested first, so the sum stays at most 812 and cannot wrap. Surplus bytes are
    // refused just as missing ones are.
    if (data_size > kTlsCryptoDataMax || size != kTlsCryptoHeaderSize + data_size) return false;
    message->type = static_cast<int32_t>(get_u32(bytes));
    message->key_slot = bytes[8];
    message->data = bytes + kTlsCryptoHeaderSize;
    message->data_size = data_size;
    return true;
}

TlsCryptoAnswer tls_crypto_answer_judge(const TlsCryptoMessage& message, int32_t expected_type, uint8_t key_slot,
                                        size_t room) {
    // Tested before the slot, so a refusal counts as PeerError whatever slot it carries.
    if (message.type == TlsCryptoError) return TlsCryptoAnswer::PeerError;
    if (message.type != expected_type) return TlsCryptoAnswer::WrongType;
    if (message.key_slot != key_slot) return TlsCryptoAnswer::WrongSlot;
    if (message.data_size > room) return TlsCryptoAnswer::TooLarge;
    return TlsCryptoAnswer::Ok;
}
