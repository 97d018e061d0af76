// The delegated key ("ECDSA_917"). OpenSSL 3 routes a key with its own EC_KEY_METHOD through the legacy signing
// path, whose sign callback gets the digest and the digest's type; a provider would do the same
// with far more code. The method is deprecated API, used here on purpose.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "net_tls/net_tls_key.h"

#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>
#include <openssl/x509.h>

#include <cstdlib>

#include "dexi/core/log.h"
#include "dexi/core/record.h"
#include "tls_crypto_client/tls_crypto_client.h"

namespace {

// Builds an SSL_CTX identity from certificates fetched out of the key store and an EC key that
// carries just the public half. The key comes from the device certificate's own public key, and
// its method table sends each signature to the key client. One client handle and one method table,
// both made at first use, serve the later calls.
constexpr const char* kTag = "NetTls";

TlsCryptoClient* key_client() {
    static TlsCryptoClient* client = static_cast<TlsCryptoClient*>(dexi_record_open(RECORD_TLS_CRYPTO_CLIENT));
    return client;
}

// OpenSSL calls this with a finished digest and expects 1 for success or 0 for failure. The two
// unnamed BIGNUMs are precomputed signing values, ignored because the signature is computed
// elsewhere.
int sign_through_key_client(int type, const unsigned char* digest, int digest_size, unsigned char* sig,
                            unsigned int* sig_size, const BIGNUM*, const BIGNUM*, EC_KEY* key) {
    // A SHA-384 digest, for example, is logged as 0x2A1 and never reaches the key client.
    if (type != NID_sha256) {
        dexi_log_print_format(DexiLogLevelError, kTag, "Unsupported MD algorithm 0x%02X", static_cast<unsigned>(type));
        ERR_raise(ERR_LIB_EC, ERR_R_UNSUPPORTED);
        return 0;
    }
    size_t length = 0;
    // ECDSA_size bounds the DER signature, 72 bytes for P-256; the length written is often
    // shorter, so it is reported separately.
    if (!tls_crypto_client_sign(key_client(), kTlsCryptoKeySlotDevice, digest, static_cast<size_t>(digest_size), sig,
                                static_cast<size_t>(ECDSA_size(key)), &length)) {
        ERR_raise(ERR_LIB_EC, ERR_R_INTERNAL_ERROR);
        return 0;
    }
    *sig_size = static_cast<unsigned int>(length);
    return 1;
}

EC_KEY_METHOD* key_method() {
    static EC_KEY_METHOD* method = [] {
        EC_KEY_METHOD* m = EC_KEY_METHOD_new(EC_KEY_OpenSSL());
        int (*sign_setup)(EC_KEY*, BN_CTX*, BIGNUM**, BIGNUM**) = nullptr;
        // set_sign overwrites all three signing slots, so the default setup callback is read first
        // and handed back.
        EC_KEY_METHOD_get_sign(m, nullptr, &sign_setup, nullptr);
        EC_KEY_METHOD_set_sign(m, sign_through_key_client, sign_setup, nullptr);
        return m;
    }();
    return method;
}

X509* certificate_from_slot(uint8_t slot) {
    size_t length = 0;
    uint8_t* der = tls_crypto_client_get_cert(key_client(), slot, &length);
    X509* certificate = nullptr;
    if (der != nullptr) {
        // d2i_X509 advances the pointer it is given, so a copy moves and der stays valid for free.
        const unsigned char* cursor = der;
        certificate = d2i_X509(nullptr, &cursor, static_cast<long>(length));
        free(der);
    }
    if (certificate == nullptr) {
        ERR_clear_error();
        dexi_log_print_format(DexiLogLevelError, kTag, "Cert get error (slot %u)", static_cast<unsigned>(slot));
    }
    return certificate;
}

}  // namespace

void net_tls_key_init() { key_method(); }

EVP_PKEY* net_tls_key_alloc(X509* certificate) {
    EVP_PKEY* public_key = X509_get0_pubkey(certificate);
    EC_KEY* ec = public_key ? EVP_PKEY_get1_EC_KEY(public_key) : nullptr;
    // An RSA certificate gives a null ec here, which EC_KEY_free accepts.
    if (ec == nullptr || EC_GROUP_get_curve_name(EC_KEY_get0_group(ec)) != NID_X9_62_prime256v1) {
        EC_KEY_free(ec);
        ERR_clear_error();
        return nullptr;
    }
    EC_KEY_set_method(ec, key_method());
    EVP_PKEY* key = EVP_PKEY_new();
    // The key takes over the reference from get1, so ec is not freed here.
    EVP_PKEY_assign_EC_KEY(key, ec);
    return key;
}

bool net_tls_key_use_device_identity(SSL_CTX* ctx) {
    X509* device = certificate_from_slot(kTlsCryptoCertSlotDevice);
    if (device == nullptr) return false;
    X509* ca = certificate_from_slot(kTlsCryptoCertSlotCa);
    if (ca == nullptr) {
        X509_free(device);
        return false;
    }
    EVP_PKEY* key = net_tls_key_alloc(device);
    // The certificate goes first because the chain certificate attaches to the context's current
    // certificate.
    const bool ok = key != nullptr && SSL_CTX_use_certificate(ctx, device) == 1 &&
                    SSL_CTX_add1_chain_cert(ctx, ca) == 1 && SSL_CTX_use_PrivateKey(ctx, key) == 1;
    if (!ok) {
        // This text stands when net_tls_key_alloc returned null, as it leaves the error queue
        // empty.
        char reason[160] = "the certificate holds no P-256 key";
        if (unsigned long code = ERR_peek_last_error()) ERR_error_string_n(code, reason, sizeof reason);
        ERR_clear_error();
        dexi_log_print_format(DexiLogLevelError, kTag, "Config own cert: %s", reason);
    }
    // The context holds its own references, so these are released on success and failure alike.
    EVP_PKEY_free(key);
    X509_free(ca);
    X509_free(device);
    return ok;
}
