// The key store's messages on intercom channel 7, both ways: a 12-byte header (type, a signed
// 32-bit command; data_size, 32 bits; key_slot, one byte; three bytes of padding; little-endian)
// followed by data_size bytes, at most 800. Pure code: no kernel, so it is fuzzed on its own.
#pragma once

#include <cstddef>
#include <cstdint>

enum TlsCryptoCmd : int32_t {
    TlsCryptoSignRequest = 0,   // data: the hash
    TlsCryptoSignResponse = 1,  // data: the signature (ECDSA, DER)
    TlsCryptoCertRequest = 2,   // no data
    TlsCryptoCertResponse = 3,  // data: the certificate (DER)
    TlsCryptoError = -1,
};

constexpr size_t kTlsCryptoHeaderSize = 12;
constexpr size_t kTlsCryptoDataMax = 800;
constexpr size_t kTlsCryptoMessageMax = kTlsCryptoHeaderSize + kTlsCryptoDataMax;

struct TlsCryptoMessage {
    int32_t type;
    uint8_t key_slot;
    const uint8_t* data;  // into the bytes it was read from
    size_t data_size;
};

// What an answer means to the request that waits for it.
enum class TlsCryptoAnswer : uint8_t {
    Ok,             // the expected response for the request's slot, and it fits
    PeerError,      // TlsCryptoError
    WrongType,      // any other command
    WrongSlot,      // for another key slot than asked
    TooLarge,       // more than the caller's buffer holds
};

// Writes a message into `out` (room for kTlsCryptoMessageMax); its length. data_size at most 800.
size_t tls_crypto_message_write(int32_t type, uint8_t key_slot, const uint8_t* data, size_t data_size, uint8_t* out);
// False unless `size` is exactly the header plus its data_size, and data_size is at most 800.
bool tls_crypto_message_read(const uint8_t* bytes, size_t size, TlsCryptoMessage* message);
// Judges a received message against the request (its expected response type and slot) and the
// room the caller has for its data.
TlsCryptoAnswer tls_crypto_answer_judge(const TlsCryptoMessage& message, int32_t expected_type, uint8_t key_slot,
                                        size_t room);
