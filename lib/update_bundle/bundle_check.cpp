// The bundle rules of bundle_check.h over OpenSSL (signature, digests) and cJSON (manifest).
#include "update_bundle/bundle_check.h"

#include <cjson/cJSON.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstring>

namespace {

// Upper-case digits are refused, which keeps listed digests in the form finish_hex writes. A
// length of 0 passes, so the caller checks the length itself.
bool is_lower_hex(const char* text, size_t length) {
    for (size_t i = 0; i < length; i++) {
        const char c = text[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// The result is a copy, so it outlives the JSON tree. A missing key and a value of another type
// both give an empty string.
std::string string_of(const cJSON* root, const char* key) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, key);
    return cJSON_IsString(item) && item->valuestring != nullptr ? std::string(item->valuestring) : std::string();
}

// The range test comes before the callers' casts, since converting an out-of-range double to an
// integer is undefined. Both -1 and 4294967296 read as 0, while a double holds each 32-bit value
// exactly.
double number_of(const cJSON* root, const char* key) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, key);
    if (!cJSON_IsNumber(item) || item->valuedouble < 0 || item->valuedouble > 4294967295.0) return 0;
    return item->valuedouble;
}

// A manifest without "files" is accepted with an empty list. On failure the entries before the bad
// one remain in `out`.
bool parse_files(const cJSON* root, UpdateManifestData* out) {
    const cJSON* files = cJSON_GetObjectItemCaseSensitive(root, "files");
    if (files == nullptr) return true;
    if (!cJSON_IsObject(files)) return false;
    for (const cJSON* entry = files->child; entry != nullptr; entry = entry->next) {
        // The order matters: the value must be known to be a string before strlen reads it, and 64
        // characters long before its digits are checked. cJSON keeps repeated keys as separate
        // children, so the search among the entries already taken is what refuses a name listed
        // twice.
        if (entry->string == nullptr || !bundle_name_is_safe(entry->string) || !cJSON_IsString(entry) ||
            strlen(entry->valuestring) != kUpdateSha256TextSize ||
            !is_lower_hex(entry->valuestring, kUpdateSha256TextSize) ||
            bundle_manifest_find(*out, entry->string) != nullptr) {
            return false;
        }
        out->files.push_back({entry->string, entry->valuestring});
    }
    return true;
}

}  // namespace

const char* bundle_check_result_text(BundleCheckResult result) {
    switch (result) {
    case BundleCheckResult::Ok: return "OK";
    case BundleCheckResult::ManifestInvalid: return "manifest invalid";
    case BundleCheckResult::SignatureMissing: return "manifest signature missing";
    case BundleCheckResult::SignatureInvalid: return "manifest signature invalid";
    case BundleCheckResult::FileUnlisted: return "file not listed in the manifest";
    case BundleCheckResult::FileMissing: return "listed file missing";
    case BundleCheckResult::DigestMismatch: return "file digest mismatch";
    }
    return "unknown";
}

// Tests each part between slashes, so "res/a.bin" passes while "res/../a.bin", "res//a.bin" and
// "res/" fail.
bool bundle_name_is_safe(const std::string& name) {
    // The test for an empty name must stay first, because front() on an empty string is undefined.
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos ||
        name.find('\0') != std::string::npos) {
        return false;
    }
    size_t start = 0;
    // The bound includes the size itself: for "a/" the second round starts at 2, the end of the
    // name, and finds the empty last part.
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        const std::string part = name.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

// `out` is reset first, so nothing from an earlier parse survives. After a false result it may be
// partly filled and must not be used.
bool bundle_manifest_parse(const char* text, size_t size, UpdateManifestData* out) {
    *out = UpdateManifestData{};
    if (text == nullptr || size == 0 || size > kUpdateManifestSizeMax) return false;
    // Parsing by length means `text` needs no terminating NUL.
    cJSON* root = cJSON_ParseWithLength(text, size);
    if (root == nullptr) return false;
    bool ok = cJSON_IsObject(root);
    if (ok) {
        out->version = uint32_t(number_of(root, "version"));
        out->target = uint8_t(uint32_t(number_of(root, "target")));
        out->updater_stage_crc32 = uint32_t(number_of(root, "updater_stage_crc32"));
        out->updater_stage = string_of(root, "updater_stage");
        out->updater_resources = string_of(root, "updater_resources");
        out->updater_sil_fw = string_of(root, "updater_sil_fw");
        out->updater_sil_radio_fw = string_of(root, "updater_sil_radio_fw");
        out->updater_dfu = string_of(root, "updater_dfu");
        out->update_name = string_of(root, "update_name");
        ok = parse_files(root, out);
    }
    // Reached whether or not the fields were accepted. The tree can go because the strings were
    // copied out of it.
    cJSON_Delete(root);
    return ok;
}

// Compares names exactly, with no normalising of case or path. The pointer refers into
// `manifest.files` and is valid only while that vector is unchanged.
const UpdateManifestFile* bundle_manifest_find(const UpdateManifestData& manifest, const std::string& name) {
    for (const UpdateManifestFile& file : manifest.files) {
        if (file.name == name) return &file;
    }
    return nullptr;
}

// Stops at the first failing path. The form of a path is tested before its listing, so a malformed
// one reports ManifestInvalid rather than FileUnlisted.
BundleCheckResult bundle_manifest_check_named_files(const UpdateManifestData& manifest) {
    for (const std::string* path : {&manifest.updater_stage, &manifest.updater_resources, &manifest.updater_sil_fw,
                                    &manifest.updater_sil_radio_fw, &manifest.updater_dfu}) {
        if (path->empty()) continue;
        if (!bundle_name_is_safe(*path)) return BundleCheckResult::ManifestInvalid;
        if (bundle_manifest_find(manifest, *path) == nullptr) return BundleCheckResult::FileUnlisted;
    }
    return BundleCheckResult::Ok;
}

// A missing argument, an unreadable key, a key of another type and a wrong signature all give the
// same false.
bool bundle_signature_verify(const void* data, size_t size, const void* signature, size_t signature_size,
                             const char* public_key_pem) {
    if (data == nullptr || signature == nullptr || signature_size == 0 || public_key_pem == nullptr) return false;
    // The length of -1 makes OpenSSL measure the text up to its NUL. The BIO reads the caller's
    // memory in place, so that memory must last until BIO_free.
    BIO* bio = BIO_new_mem_buf(public_key_pem, -1);
    if (bio == nullptr) return false;
    EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (key == nullptr) return false;
    // Without this test a key of another type, such as RSA, would go on to be verified under its
    // own scheme.
    bool ok = EVP_PKEY_is_a(key, "EC");
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // Results are compared with 1 because OpenSSL may report errors as negative values, which a
    // plain truth test would take for success. Once `ok` is false the remaining calls are skipped,
    // so a null context is not used.
    ok = ok && context != nullptr && EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, key) == 1 &&
         EVP_DigestVerify(context, static_cast<const unsigned char*>(signature), signature_size,
                          static_cast<const unsigned char*>(data), size) == 1;
    // Both frees run on success and failure alike; EVP_MD_CTX_free accepts null.
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(key);
    return ok;
}

// The context is held as a void pointer, so users of the header need no OpenSSL types.
BundleSha256::BundleSha256() : context_(EVP_MD_CTX_new()) {
    EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(context_), EVP_sha256(), nullptr);
}

BundleSha256::~BundleSha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_)); }

// Pieces add up in call order: "ab" then "c" gives the digest of "abc".
void BundleSha256::update(const void* data, size_t size) {
    EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), data, size);
}

// Finalising ends the context and nothing here starts it again, so one object serves one digest.
// The 32 bytes become 64 characters, the length parse_files requires.
std::string BundleSha256::finish_hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_), digest, &length);
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < length; i++) {
        // The high half of the byte comes first, so 0xA5 becomes "a5".
        text += kDigits[digest[i] >> 4];
        text += kDigits[digest[i] & 15];
    }
    return text;
}
