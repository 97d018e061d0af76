// The file identity (net_tls_file_identity.h). Runs inside the transport's set-up on the thread
// that polls it, so "/assets" paths are those of that thread's service. The plain key bytes are
// wiped from the heap as soon as they are parsed.
#include "net_tls/net_tls_file_identity.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <cstring>

#include "dexi/core/log.h"
#include "dexi/core/record.h"
#include "dexi/core/string.h"
#include "seal/seal.h"
#include "storage/storage.h"

namespace {

constexpr const char* kTag = "NetTls";
// Identity files are a few certificates long; anything larger is refused rather than read whole.
constexpr uint64_t kIdentityFileMax = 64 * 1024;

struct Bytes {
    uint8_t* data = nullptr;
    size_t size = 0;
};

void bytes_free(Bytes* bytes) {
    if (bytes->data != nullptr) OPENSSL_cleanse(bytes->data, bytes->size);
    free(bytes->data);
    *bytes = Bytes{};
}

// The whole file, or nothing (logged as "<what> file error: ..." or "<what> file read error").
Bytes read_whole(Storage* storage, const char* path, const char* what) {
    File* file = storage_file_alloc(storage);
    Bytes bytes;
    if (!storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        dexi_log_print_format(DexiLogLevelError, kTag, "%s file error: %s", what, storage_file_get_error_desc(file));
    } else if (const uint64_t size = storage_file_size(file); size == 0 || size > kIdentityFileMax) {
        dexi_log_print_format(DexiLogLevelError, kTag, "%s file read error", what);
    } else {
        bytes.data = static_cast<uint8_t*>(malloc(size_t(size)));
        bytes.size = size_t(size);
        if (storage_file_read(file, bytes.data, bytes.size) != bytes.size) {
            dexi_log_print_format(DexiLogLevelError, kTag, "%s file read error", what);
            bytes_free(&bytes);
        }
    }
    storage_file_close(file);
    storage_file_free(file);
    return bytes;
}

void log_parse_error(const char* what) {
    char reason[160] = "not a certificate or key";
    if (unsigned long code = ERR_peek_last_error()) ERR_error_string_n(code, reason, sizeof reason);
    ERR_clear_error();
    dexi_log_print_format(DexiLogLevelError, kTag, "%s parse error: %s", what, reason);
}

// Every certificate of a PEM file, or the one of a DER file; null (logged) when there is none.
STACK_OF(X509) * parse_certificates(const Bytes& bytes) {
    STACK_OF(X509)* certificates = sk_X509_new_null();
    BIO* bio = BIO_new_mem_buf(bytes.data, static_cast<int>(bytes.size));
    while (X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) sk_X509_push(certificates, certificate);
    BIO_free(bio);
    if (sk_X509_num(certificates) == 0) {
        const unsigned char* cursor = bytes.data;
        if (X509* certificate = d2i_X509(nullptr, &cursor, static_cast<long>(bytes.size))) {
            sk_X509_push(certificates, certificate);
        }
    }
    if (sk_X509_num(certificates) == 0) {
        log_parse_error("Cert");
        sk_X509_free(certificates);
        return nullptr;
    }
    ERR_clear_error();  // the end of the PEM text
    return certificates;
}

STACK_OF(X509) * read_certificates(Storage* storage, const char* path) {
    Bytes bytes = read_whole(storage, path, "Cert");
    if (bytes.data == nullptr) return nullptr;
    STACK_OF(X509)* certificates = parse_certificates(bytes);
    bytes_free(&bytes);
    return certificates;
}

EVP_PKEY* parse_key(const Bytes& plain) {
    BIO* bio = BIO_new_mem_buf(plain.data, static_cast<int>(plain.size));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (key == nullptr) {
        ERR_clear_error();
        const unsigned char* cursor = plain.data;
        key = d2i_AutoPrivateKey(nullptr, &cursor, static_cast<long>(plain.size));
    }
    if (key == nullptr) log_parse_error("Key");
    return key;
}

// Replaces the plain key file by its sealed form (a temporary file, then one rename), so a reset
// leaves the plain or the sealed file, never a broken one. A failure leaves the plain file.
void write_back_sealed(Storage* storage, const char* path, const Bytes& plain) {
    Bytes sealed;
    sealed.size = plain.size + kSealOverhead;
    sealed.data = static_cast<uint8_t*>(malloc(sealed.size));
    DexiString* temporary = dexi_string_alloc_printf("%s.tmp", path);
    File* file = storage_file_alloc(storage);
    bool ok = seal_data(path, plain.data, plain.size, sealed.data) &&
              storage_file_open(file, dexi_string_get_cstr(temporary), FSAM_WRITE, FSOM_CREATE_ALWAYS) &&
              storage_file_write(file, sealed.data, sealed.size) == sealed.size;
    storage_file_close(file);
    storage_file_free(file);
    ok = ok && storage_common_rename(storage, dexi_string_get_cstr(temporary), path) == FSE_OK;
    if (ok) {
        dexi_log_print_format(DexiLogLevelInfo, kTag, "Key file sealed: %s", path);
    } else {
        storage_simply_remove(storage, dexi_string_get_cstr(temporary));
        dexi_log_print_format(DexiLogLevelWarn, kTag, "Key file could not be sealed: %s", path);
    }
    dexi_string_free(temporary);
    bytes_free(&sealed);
}

// The key of `path` (its full path, the sealing label), opened if sealed, else sealed for next time.
EVP_PKEY* read_key(Storage* storage, const char* path) {
    Bytes stored = read_whole(storage, path, "Key");
    if (stored.data == nullptr) return nullptr;
    EVP_PKEY* key = nullptr;
    if (seal_is_sealed(stored.data, stored.size)) {
        Bytes plain;
        plain.data = static_cast<uint8_t*>(malloc(stored.size));
        if (stored.size > kSealOverhead && seal_open(path, stored.data, stored.size, plain.data, &plain.size)) {
            key = parse_key(plain);
        } else {
            dexi_log_print_format(DexiLogLevelError, kTag, "Key parse error: sealed for another board, or damaged");
        }
        plain.size = stored.size;  // wipe all of it
        bytes_free(&plain);
    } else {
        key = parse_key(stored);
        if (key != nullptr && seal_path_is_protected(path)) write_back_sealed(storage, path, stored);
    }
    bytes_free(&stored);
    return key;
}

bool use(SSL_CTX* ctx, STACK_OF(X509) * certificates, STACK_OF(X509) * chain, EVP_PKEY* key) {
    bool ok = SSL_CTX_use_certificate(ctx, sk_X509_value(certificates, 0)) == 1;
    for (int i = 1; ok && i < sk_X509_num(certificates); ++i) ok = SSL_CTX_add1_chain_cert(ctx, sk_X509_value(certificates, i)) == 1;
    for (int i = 0; ok && i < sk_X509_num(chain); ++i) ok = SSL_CTX_add1_chain_cert(ctx, sk_X509_value(chain, i)) == 1;
    ok = ok && SSL_CTX_use_PrivateKey(ctx, key) == 1 && SSL_CTX_check_private_key(ctx) == 1;
    if (!ok) {
        char reason[160] = "unknown error";
        if (unsigned long code = ERR_peek_last_error()) ERR_error_string_n(code, reason, sizeof reason);
        ERR_clear_error();
        dexi_log_print_format(DexiLogLevelError, kTag, "Config own cert: %s", reason);
    }
    return ok;
}

}  // namespace

bool net_tls_file_identity_use(SSL_CTX* ctx, const char* certificate_path, const char* chain_path, const char* key_path) {
    auto* storage = static_cast<Storage*>(dexi_record_open(RECORD_STORAGE));
    DexiString* full_key_path = dexi_string_alloc_set_str(key_path);
    storage_common_resolve_path_and_ensure_app_directory(storage, full_key_path);
    STACK_OF(X509)* certificates = read_certificates(storage, certificate_path);
    STACK_OF(X509)* chain = certificates != nullptr ? read_certificates(storage, chain_path) : nullptr;
    EVP_PKEY* key = chain != nullptr ? read_key(storage, dexi_string_get_cstr(full_key_path)) : nullptr;
    const bool ok = key != nullptr && use(ctx, certificates, chain, key);
    EVP_PKEY_free(key);
    sk_X509_pop_free(chain, X509_free);
    sk_X509_pop_free(certificates, X509_free);
    dexi_string_free(full_key_path);
    dexi_record_close(RECORD_STORAGE);
    return ok;
}
