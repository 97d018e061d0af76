// Feeds arbitrary answers of the key store to the client's reader and judge. The first byte picks
// the request being answered (sign or certificate, key slot 0 or 1) and the caller's room; the
// rest is the answer as it arrives on channel 7.
#include <cstdlib>
#include <cstring>

#include "tls_crypto_client/tls_crypto_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const int32_t expected = (data[0] & 1) ? TlsCryptoCertResponse : TlsCryptoSignResponse;
    const uint8_t slot = (data[0] >> 1) & 1;
    const size_t room = (data[0] & 4) ? 72 : kTlsCryptoDataMax;
    const uint8_t* answer = data + 1;
    const size_t answer_size = size - 1;

    TlsCryptoMessage message;
    if (!tls_crypto_message_read(answer, answer_size, &message)) return 0;
    // A message read is whole: its data lies inside it and ends with it.
    if (message.data != answer + kTlsCryptoHeaderSize || message.data_size + kTlsCryptoHeaderSize != answer_size ||
        message.data_size > kTlsCryptoDataMax) {
        abort();
    }
    // Written again it is the same bytes, padding aside.
    uint8_t again[kTlsCryptoMessageMax];
    const size_t again_size = tls_crypto_message_write(message.type, message.key_slot, message.data,
                                                       message.data_size, again);
    if (again_size != answer_size || std::memcmp(again, answer, 9) != 0 ||
        std::memcmp(again + kTlsCryptoHeaderSize, answer + kTlsCryptoHeaderSize, message.data_size) != 0) {
        abort();
    }
    const TlsCryptoAnswer verdict = tls_crypto_answer_judge(message, expected, slot, room);
    if (verdict == TlsCryptoAnswer::Ok &&
        (message.type != expected || message.key_slot != slot || message.data_size > room)) {
        abort();
    }
    return 0;
}
