// The key client against the co-processor model's key store, in virtual time.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "firmware_test.h"
#include "intercom/tests/intercom_fixture.h"
#include "models/coprocessor/key_store_channel.h"
#include "tls_crypto_client/tls_crypto_client.h"
#include "tls_crypto_client/tls_crypto_message.h"

namespace {

using Bytes = std::vector<uint8_t>;

TlsCryptoClient* start_client() {
    start_link();
    tls_crypto_client_on_system_start();
    return static_cast<TlsCryptoClient*>(dexi_record_open(RECORD_TLS_CRYPTO_CLIENT));
}

Bytes digest_of(const std::string& text) {
    Bytes digest(SHA256_DIGEST_LENGTH);
    SHA256(reinterpret_cast<const uint8_t*>(text.data()), text.size(), digest.data());
    return digest;
}

// Whether `signature` (DER) is the key store's over `digest`, checked with its slot 1 certificate.
bool signed_by_key_store(const Bytes& digest, const Bytes& signature) {
    const Bytes der = key_store()->certificate(kTlsCryptoCertSlotDevice);
    const uint8_t* cursor = der.data();
    X509* certificate = d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(X509_get0_pubkey(certificate), nullptr);
    const bool ok = EVP_PKEY_verify_init(context) == 1 &&
                    EVP_PKEY_verify(context, signature.data(), signature.size(), digest.data(), digest.size()) == 1;
    EVP_PKEY_CTX_free(context);
    X509_free(certificate);
    return ok;
}

// A signature of `digest` (empty when refused).
Bytes sign(TlsCryptoClient* client, const Bytes& digest, uint8_t key_slot = kTlsCryptoKeySlotDevice) {
    Bytes signature(kTlsCryptoDataMax);
    size_t length = 0;
    if (!tls_crypto_client_sign(client, key_slot, digest.data(), digest.size(), signature.data(), signature.size(),
                                &length)) {
        return {};
    }
    signature.resize(length);
    return signature;
}

bool logged(const std::string& text) { return firmware_test_log().find(text) != std::string::npos; }

TEST(TlsCryptoClient, CertificatesAndSignaturesComeFromTheKeyStoreWithinItsTimeLimit) {
    firmware_test_run([] {
        TlsCryptoClient* client = start_client();
        for (uint8_t slot : {kTlsCryptoCertSlotCa, kTlsCryptoCertSlotDevice}) {
            size_t length = 0;
            uint8_t* certificate = tls_crypto_client_get_cert(client, slot, &length);
            ASSERT_NE(certificate, nullptr) << "slot " << int(slot);
            EXPECT_EQ(Bytes(certificate, certificate + length), key_store()->certificate(slot));
            free(certificate);
        }
        const Bytes digest = digest_of("handshake transcript");
        const uint32_t asked_ms = firmware_test_now_ms();
        const Bytes signature = sign(client, digest);
        EXPECT_LT(firmware_test_now_ms() - asked_ms, kTlsCryptoAnswerTimeoutMs);
        EXPECT_TRUE(signed_by_key_store(digest, signature));
        EXPECT_EQ(key_store()->signatures(), 1u);
    });
}

// What the key store cannot do fails the request and nothing else: another key slot, a certificate
// slot it does not have, an error answer.
TEST(TlsCryptoClient, RefusalsFailOnlyTheirRequest) {
    firmware_test_run([] {
        TlsCryptoClient* client = start_client();
        const Bytes digest = digest_of("x");
        EXPECT_TRUE(sign(client, digest, 0).empty());
        size_t length = 0;
        EXPECT_EQ(tls_crypto_client_get_cert(client, 2, &length), nullptr);
        key_store()->answer_next_with_error();
        EXPECT_TRUE(sign(client, digest).empty());
        EXPECT_TRUE(logged("917 returned error"));
        EXPECT_TRUE(signed_by_key_store(digest, sign(client, digest)));
    });
}

// An answer after the 200 ms limit belongs to the request that gave up: the next request must get
// its own signature, never the late one (which is over another digest).
TEST(TlsCryptoClient, ALateAnswerNeverAnswersTheNextRequest) {
    firmware_test_run([] {
        TlsCryptoClient* client = start_client();
        const Bytes first = digest_of("first");
        const Bytes second = digest_of("second");
        key_store()->answer_next_late(KeyStoreChannel::kSignTimeUs + 250'000);
        const uint32_t asked_ms = firmware_test_now_ms();
        EXPECT_TRUE(sign(client, first).empty());
        EXPECT_GE(firmware_test_now_ms() - asked_ms, kTlsCryptoAnswerTimeoutMs);
        EXPECT_LT(firmware_test_now_ms() - asked_ms, kTlsCryptoAnswerTimeoutMs + 20);

        const Bytes signature = sign(client, second);
        EXPECT_TRUE(signed_by_key_store(second, signature)) << "the late answer to the first request was taken";
        EXPECT_TRUE(logged("Dropped a late answer"));
        // And the exchange after that is in step again.
        EXPECT_TRUE(signed_by_key_store(first, sign(client, first)));

        // Later than the next request's wait for it, while that request waits for its own answer: an
        // answer that does not fit it (a certificate for a signature) is the late one and is dropped.
        key_store()->answer_next_late(410'000);
        size_t length = 0;
        EXPECT_EQ(tls_crypto_client_get_cert(client, kTlsCryptoCertSlotDevice, &length), nullptr);
        EXPECT_TRUE(signed_by_key_store(second, sign(client, second)));
        EXPECT_EQ(key_store()->signatures(), 4u);
    });
}

// Answers the device cannot use, sent by the peer while a request waits, fail that request (no
// halt); a message of the wrong size is dropped where it arrives.
TEST(TlsCryptoClient, UnusableAnswersFailTheRequestWithoutStoppingTheDevice) {
    struct Case {
        const char* name;
        int32_t type;
        uint8_t slot;
        size_t data_size;
        const char* log;
    };
    const Case cases[] = {
        {"unexpected type", TlsCryptoCertResponse, kTlsCryptoKeySlotDevice, 10, "Unsupported response 3"},
        {"another key slot", TlsCryptoSignResponse, 0, 70, "Answer for key slot 0, asked 1"},
        {"larger than the room", TlsCryptoSignResponse, kTlsCryptoKeySlotDevice, 100, "Answer of 100 bytes does not fit 72"},
    };
    for (const Case& c : cases) {
        firmware_test_run([&] {
            TlsCryptoClient* client = start_client();
            key_store()->answer_next_late(400'000);  // the stray answer below comes first
            const Bytes data(c.data_size, 0x30);
            uint8_t stray[kTlsCryptoMessageMax];
            const size_t size = tls_crypto_message_write(c.type, c.slot, data.data(), data.size(), stray);
            coprocessor()->schedule_in(5'000, [&, size] { coprocessor()->send_frame(7, stray, size); });
            const Bytes digest = digest_of(c.name);
            Bytes signature(72);
            size_t length = 0;
            EXPECT_FALSE(tls_crypto_client_sign(client, kTlsCryptoKeySlotDevice, digest.data(), digest.size(),
                                                signature.data(), signature.size(), &length))
                << c.name;
            EXPECT_TRUE(logged(c.log)) << c.name << "\n" << firmware_test_log();
            // The key store's own answer to it comes later still and is drained by the next request.
            dexi_delay_ms(500);
            EXPECT_TRUE(signed_by_key_store(digest, sign(client, digest))) << c.name;
        });
    }
    firmware_test_run([] {
        TlsCryptoClient* client = start_client();
        coprocessor()->send_frame(7, "short", 5);
        ASSERT_TRUE(wait_until([] { return logged("Dropped a malformed answer of 5 bytes"); }));
        const Bytes digest = digest_of("after");
        EXPECT_TRUE(signed_by_key_store(digest, sign(client, digest)));
    });
}

}  // namespace
