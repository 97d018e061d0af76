// File digests through OpenSSL's message digest interface. The file is read in chunks straight
// into the digest, so a large bundle never sits in memory.
#include "toolbox/digest.h"

#include <openssl/evp.h>

#include <cstdlib>

#include "dexi/core/check.h"
#include "toolbox/hex.h"

namespace {

constexpr size_t kMd5ChunkSize = 512;
constexpr size_t kSha256ChunkSize = 32768;

// Shared by the MD5 and SHA-256 entry points, which differ only in algorithm and chunk size.
// `output` must have room for the full digest of `algorithm`: 16 bytes for MD5, 32 for SHA-256.
// When the open fails, `output` is left untouched.
bool digest_file(File* file, const char* path, const EVP_MD* algorithm, size_t chunk_size,
                 uint8_t* output, FS_Error* error) {
    dexi_check(file);
    dexi_check(path);
    dexi_check(output);

    bool ok = storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING);
    if (ok) {
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        dexi_check(context);
        dexi_check(EVP_DigestInit_ex(context, algorithm, nullptr) == 1);
        uint8_t* chunk = static_cast<uint8_t*>(malloc(chunk_size));
        for (;;) {
            const size_t read = storage_file_read(file, chunk, chunk_size);
            // The error is tested before the count, because a count of 0 alone is taken as the end
            // of the file and would pass a failed read off as a complete digest.
            if (storage_file_get_error(file) != FSE_OK) {
                ok = false;
                break;
            }
            if (read == 0) break;
            dexi_check(EVP_DigestUpdate(context, chunk, read) == 1);
        }
        free(chunk);
        unsigned int length = 0;
        // This also runs after a failed read, so `output` then holds the digest of just the chunks
        // read before it. Callers must go by the return value.
        dexi_check(EVP_DigestFinal_ex(context, output, &length) == 1);
        EVP_MD_CTX_free(context);
    }
    // Taken before the close, so that the caller gets the outcome of the open or the last read and
    // not that of closing.
    if (error) *error = storage_file_get_error(file);
    storage_file_close(file);
    return ok;
}

// The binary digest goes to a local buffer sized for the largest OpenSSL digest, and its first
// `digest_size` bytes become the text. On failure `output` is emptied, so no partial digest is
// shown.
bool digest_file_as_text(File* file, const char* path, const EVP_MD* algorithm,
                         size_t chunk_size, size_t digest_size, DexiString* output,
                         FS_Error* error) {
    dexi_check(output);
    uint8_t digest[EVP_MAX_MD_SIZE] = {};
    const bool ok = digest_file(file, path, algorithm, chunk_size, digest, error);
    if (ok) {
        hex_bytes_to_string(digest, digest_size, output);
    } else {
        dexi_string_reset(output);
    }
    return ok;
}

}  // namespace

bool md5_calc_file(File* file, const char* path, uint8_t output[kMd5DigestSize], FS_Error* error) {
    return digest_file(file, path, EVP_md5(), kMd5ChunkSize, output, error);
}

bool sha256_calc_file(File* file, const char* path, uint8_t output[kSha256DigestSize],
                      FS_Error* error) {
    return digest_file(file, path, EVP_sha256(), kSha256ChunkSize, output, error);
}

bool md5_string_calc_file(File* file, const char* path, DexiString* output, FS_Error* error) {
    return digest_file_as_text(file, path, EVP_md5(), kMd5ChunkSize, kMd5DigestSize, output, error);
}

bool sha256_string_calc_file(File* file, const char* path, DexiString* output, FS_Error* error) {
    return digest_file_as_text(file, path, EVP_sha256(), kSha256ChunkSize, kSha256DigestSize,
                               output, error);
}
