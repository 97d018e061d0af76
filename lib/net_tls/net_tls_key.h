// The device's TLS identity for OpenSSL: the key store's chain (certificate slot 1, then slot 0)
// and a key "ECDSA_917" (EC, P-256) whose private half stays in the co-processor: signing sends
// the SHA-256 digest to the key client (key slot 1) and returns its DER signature.
#pragma once

#include <openssl/ssl.h>

#include <cstddef>
#include <cstdint>

// Makes the key's method, once (the library's warm-up calls it, on the host heap).
void net_tls_key_init();

// Fetches the chain from the key client and sets it and the key on `ctx`; false (logged: "Cert
// get error (slot %u)", "Config own cert") when the key store cannot give it.
bool net_tls_key_use_device_identity(SSL_CTX* ctx);

// The key object for the certificate's public key, signing through the key client; null when the
// certificate holds no P-256 key. The caller frees it.
EVP_PKEY* net_tls_key_alloc(X509* certificate);
