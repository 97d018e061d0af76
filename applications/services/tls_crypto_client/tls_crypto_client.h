// The TLS key client (record "tls_crypto_client"): asks the co-processor's key store, over intercom
// channel 7, for the device's certificates and for signatures made with a key that never leaves
// it. One request at a time; the exchange runs on the caller's thread (the MQTT thread during a
// handshake), and an answer must come within 200 ms.
#pragma once

#include <cstddef>
#include <cstdint>

#define RECORD_TLS_CRYPTO_CLIENT "tls_crypto_client"

// Key slot of the device's TLS key; certificate slot 1 is its certificate, slot 0 the CA's.
constexpr uint8_t kTlsCryptoKeySlotDevice = 1;
constexpr uint8_t kTlsCryptoCertSlotDevice = 1;
constexpr uint8_t kTlsCryptoCertSlotCa = 0;
constexpr uint32_t kTlsCryptoAnswerTimeoutMs = 200;

typedef struct TlsCryptoClient TlsCryptoClient;

#ifdef __cplusplus
extern "C" {
#endif

// Start-up hook: publishes the record and opens channel 7.
void tls_crypto_client_on_system_start(void);

// Signs `hash` (at most 800 bytes) with the key of `key_slot`; the signature (DER) goes to `sig`
// (room `sig_size`) and its length to `sig_len`. False when the key store refuses, does not answer
// within 200 ms, or answers with something else.
bool tls_crypto_client_sign(TlsCryptoClient* client, uint8_t key_slot, const uint8_t* hash, size_t hash_len,
                            uint8_t* sig, size_t sig_size, size_t* sig_len);
// The certificate (DER) of `slot` as a new allocation the caller frees, its size in `len`; null on
// the same failures.
uint8_t* tls_crypto_client_get_cert(TlsCryptoClient* client, uint8_t slot, size_t* len);

// Console command "tls_crypto_test": signs 800 random bytes with key slot 1 over and over until
// interrupted.
void tls_crypto_test_command(struct PipeSide* pipe, struct DexiString* args, void* context);

#ifdef __cplusplus
}
#endif
