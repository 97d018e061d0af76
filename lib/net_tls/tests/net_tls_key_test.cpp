// The delegated key against the co-processor model's key store, and OpenSSL on the device heap.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "dexi/core/memmgr.h"
#include "firmware_test.h"
#include "intercom/tests/intercom_fixture.h"
#include "models/coprocessor/key_store_channel.h"
#include "net_tls/net_tls_key.h"
#include "net_tls/net_tls_memory.h"
#include "tls_crypto_client/tls_crypto_client.h"

namespace {

using Bytes = std::vector<uint8_t>;

X509* device_certificate() {
    const Bytes der = key_store()->certificate(kTlsCryptoCertSlotDevice);
    const uint8_t* cursor = der.data();
    return d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
}

void start_key_client() {
    start_link();
    tls_crypto_client_on_system_start();
}

// Signs `digest` as libssl does (the digest's type on the context); the signature, empty if refused.
Bytes sign_as_tls_does(EVP_PKEY* key, const EVP_MD* md, const Bytes& digest) {
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key, nullptr);
    Bytes signature(EVP_PKEY_get_size(key));
    size_t length = signature.size();
    const bool ok = EVP_PKEY_sign_init(context) == 1 && EVP_PKEY_CTX_set_signature_md(context, md) == 1 &&
                    EVP_PKEY_sign(context, signature.data(), &length, digest.data(), digest.size()) == 1;
    EVP_PKEY_CTX_free(context);
    if (!ok) return {};
    signature.resize(length);
    return signature;
}

TEST(NetTlsKey, SignsSha256DigestsInTheCoprocessorAndRefusesOtherDigests) {
    firmware_test_run([] {
        start_key_client();
        X509* certificate = device_certificate();
        EVP_PKEY* key = net_tls_key_alloc(certificate);
        ASSERT_NE(key, nullptr);

        const Bytes digest(SHA256_DIGEST_LENGTH, 0x5A);
        const Bytes signature = sign_as_tls_does(key, EVP_sha256(), digest);
        ASSERT_FALSE(signature.empty());
        EVP_PKEY_CTX* verify = EVP_PKEY_CTX_new(X509_get0_pubkey(certificate), nullptr);
        EXPECT_EQ(EVP_PKEY_verify_init(verify), 1);
        EXPECT_EQ(EVP_PKEY_verify(verify, signature.data(), signature.size(), digest.data(), digest.size()), 1);
        EVP_PKEY_CTX_free(verify);
        EXPECT_EQ(key_store()->signatures(), 1u);

        const Bytes longer(SHA384_DIGEST_LENGTH, 0x5A);
        EXPECT_TRUE(sign_as_tls_does(key, EVP_sha384(), longer).empty());
        EXPECT_NE(firmware_test_log().find("Unsupported MD algorithm 0x2A1"), std::string::npos) << firmware_test_log();
        EXPECT_EQ(key_store()->signatures(), 1u);  // nothing went to the co-processor

        EVP_PKEY_free(key);
        X509_free(certificate);
    });
}

// Only a P-256 certificate makes a key; the identity's chain comes from the key store, and a key
// store that cannot give it fails the set-up with its slot named.
TEST(NetTlsKey, TheDeviceIdentityIsTheKeyStoresChain) {
    firmware_test_run([] {
        start_key_client();
        SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
        ASSERT_TRUE(net_tls_key_use_device_identity(ctx));
        X509* presented = SSL_CTX_get0_certificate(ctx);
        X509* expected = device_certificate();
        EXPECT_EQ(X509_cmp(presented, expected), 0);
        STACK_OF(X509)* chain = nullptr;
        ASSERT_EQ(SSL_CTX_get0_chain_certs(ctx, &chain), 1);
        ASSERT_EQ(sk_X509_num(chain), 1);
        const Bytes ca = key_store()->certificate(kTlsCryptoCertSlotCa);
        const uint8_t* cursor = ca.data();
        X509* ca_certificate = d2i_X509(nullptr, &cursor, static_cast<long>(ca.size()));
        EXPECT_EQ(X509_cmp(sk_X509_value(chain, 0), ca_certificate), 0);
        X509_free(ca_certificate);
        X509_free(expected);
        SSL_CTX_free(ctx);

        key_store()->answer_next_with_error();
        SSL_CTX* refused = SSL_CTX_new(TLS_client_method());
        EXPECT_FALSE(net_tls_key_use_device_identity(refused));
        EXPECT_NE(firmware_test_log().find("Cert get error (slot 1)"), std::string::npos);
        SSL_CTX_free(refused);

        EVP_PKEY* rsa = EVP_RSA_gen(2048);
        X509* rsa_certificate = X509_new();
        X509_set_pubkey(rsa_certificate, rsa);
        EXPECT_EQ(net_tls_key_alloc(rsa_certificate), nullptr);
        X509_free(rsa_certificate);
        EVP_PKEY_free(rsa);
    });
}

// What OpenSSL allocates for the transport on a firmware thread comes from the device heap and
// goes back to it; the library's own state stays off it.
TEST(NetTlsKey, OpenSslAllocatesAConnectionsMemoryFromTheDeviceHeap) {
    firmware_test_run([] {
        const size_t free_before = memmgr_get_free_heap();
        SSL_CTX_free(SSL_CTX_new(TLS_client_method()));
        EXPECT_EQ(memmgr_get_free_heap(), free_before);
        {
            NetTlsDeviceHeap device_heap;
            const size_t free_in_scope = memmgr_get_free_heap();
            SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
            SSL* ssl = SSL_new(ctx);
            EXPECT_LT(memmgr_get_free_heap(), free_in_scope - 1000);
            SSL_free(ssl);
            SSL_CTX_free(ctx);
            EXPECT_EQ(memmgr_get_free_heap(), free_in_scope);
        }
        EXPECT_EQ(memmgr_get_free_heap(), free_before);
    });
}

}  // namespace
