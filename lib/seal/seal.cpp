// The sealing of secrets. The working key is derived for each call and wiped after it, so no copy
// of it or of the device key outlives the call.
#include "seal/seal.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <cstring>

#include "dexi_hal/device_key.h"

namespace {

// Sealing and opening share one GCM routine that differs just in direction and in how the tag is
// handled. Each call derives the working key afresh from the device key, so nothing is cached
// between calls. The sealing side writes the header and a fresh nonce before encrypting; the
// opening side checks the header and length before any offset is computed from them.
constexpr uint8_t kMagic[4] = {'S', 'E', 'A', 'L'};
constexpr uint8_t kFormatVersion = 1;
constexpr size_t kKeySize = 32;
// Salt and info feed the key derivation, so changing either makes files sealed earlier impossible
// to open.
constexpr char kDerivationSalt[] = "orvex seal";
constexpr char kDerivationInfo[] = "files v1";


// The working key of this board. False when the crypto library fails.
bool derive_key(uint8_t key[kKeySize]) {
    uint8_t device_key[kDexiHalDeviceKeySize];
    dexi_hal_device_key_get(device_key);
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    EVP_KDF_CTX* context = kdf != nullptr ? EVP_KDF_CTX_new(kdf) : nullptr;
    bool ok = false;
    if (context != nullptr) {
        char digest[] = "SHA256";
        // The parameters point at device_key rather than copying it, so it can be wiped only after
        // the derivation.
        const OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
            OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, device_key, sizeof(device_key)),
            OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(kDerivationSalt),
                                              sizeof(kDerivationSalt) - 1),
            OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(kDerivationInfo),
                                              sizeof(kDerivationInfo) - 1),
            OSSL_PARAM_construct_end(),
        };
        ok = EVP_KDF_derive(context, key, kKeySize, params) == 1;
    }
    EVP_KDF_CTX_free(context);
    EVP_KDF_free(kdf);
    OPENSSL_cleanse(device_key, sizeof(device_key));
    return ok;
}

// One pass of AES-256-GCM over `size` bytes with the label as associated data; `tag` is written
// when sealing and checked when opening.
bool run_gcm(bool sealing, const char* label, const uint8_t nonce[kSealNonceSize], const uint8_t* in, size_t size,
             uint8_t* out, uint8_t tag[kSealTagSize]) {
    uint8_t key[kKeySize];
    if (!derive_key(key)) return false;
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    int length = 0;
    const int label_length = int(strlen(label));
    // The cipher is chosen first, then the nonce length, then key and nonce; -1 keeps the
    // direction already set. A null output marks the label as associated data, and an empty input
    // skips the data pass.
    bool ok = context != nullptr &&
              EVP_CipherInit_ex(context, EVP_aes_256_gcm(), nullptr, nullptr, nullptr, sealing ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_IVLEN, int(kSealNonceSize), nullptr) == 1 &&
              EVP_CipherInit_ex(context, nullptr, nullptr, key, nonce, -1) == 1 &&
              EVP_CipherUpdate(context, nullptr, &length, reinterpret_cast<const uint8_t*>(label), label_length) == 1 &&
              (size == 0 || EVP_CipherUpdate(context, out, &length, in, int(size)) == 1);
    // The expected tag must be in place before the final step, which does the comparison; when
    // sealing, the tag exists only after that step.
    if (ok && !sealing) ok = EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, int(kSealTagSize), tag) == 1;
    if (ok) ok = EVP_CipherFinal_ex(context, out + size, &length) == 1;
    if (ok && sealing) ok = EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, int(kSealTagSize), tag) == 1;
    EVP_CIPHER_CTX_free(context);
    OPENSSL_cleanse(key, sizeof(key));
    return ok;
}

}  // namespace

bool seal_is_sealed(const uint8_t* data, size_t size) {
    // The length test keeps the subtraction in seal_open from wrapping. Exactly 33 bytes passes
    // and means empty plain text; the version is not looked at here.
    return size >= kSealOverhead && memcmp(data, kMagic, sizeof(kMagic)) == 0;
}

bool seal_data(const char* label, const uint8_t* plain, size_t size, uint8_t* out) {
    memcpy(out, kMagic, sizeof(kMagic));
    out[sizeof(kMagic)] = kFormatVersion;
    uint8_t* nonce = out + kSealHeaderSize;
    // GCM loses its protection if a nonce repeats under one key, so a failed random draw ends the
    // seal.
    if (RAND_bytes(nonce, int(kSealNonceSize)) != 1) return false;
    uint8_t* ciphertext = nonce + kSealNonceSize;
    return run_gcm(true, label, nonce, plain, size, ciphertext, ciphertext + size);
}

bool seal_open(const char* label, const uint8_t* sealed, size_t size, uint8_t* out, size_t* plain_size) {
    *plain_size = 0;
    if (!seal_is_sealed(sealed, size) || sealed[sizeof(kMagic)] != kFormatVersion) return false;
    // For 40 sealed bytes the overhead is 5 + 12 + 16 = 33, so length is 7: nonce at offset 5,
    // ciphertext at 17, tag at 24.
    const size_t length = size - kSealOverhead;
    const uint8_t* nonce = sealed + kSealHeaderSize;
    uint8_t tag[kSealTagSize];
    // Copied because run_gcm takes a writable tag while the sealed bytes are const.
    memcpy(tag, nonce + kSealNonceSize + length, sizeof(tag));
    if (!run_gcm(false, label, nonce, nonce + kSealNonceSize, length, out, tag)) {
        // Decryption writes to out before the tag is checked, so unverified plain text must be
        // erased on failure.
        OPENSSL_cleanse(out, length);
        return false;
    }
    *plain_size = length;
    return true;
}

