// What makes an update bundle trusted: its manifest "update.json", the detached signature
// "update.json.sig" beside it (ECDSA P-256 over SHA-256 of the manifest's exact bytes, DER), and
// the SHA-256 of every other file of the bundle, listed in the manifest's "files" object by name
// relative to the manifest's folder.
//
// Plain C++ over OpenSSL and cJSON, without the firmware's runtime: the updater, the boot path
// and the stage program (a host program of the simulated board) share these rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr char kUpdateManifestName[] = "update.json";
constexpr char kUpdateSignatureName[] = "update.json.sig";
// The boot path reads the manifest whole; a larger one is refused everywhere.
constexpr size_t kUpdateManifestSizeMax = 2047;
constexpr size_t kUpdateSignatureSizeMax = 128;
constexpr size_t kUpdateSha256TextSize = 64;
constexpr uint32_t kUpdateManifestFormatVersion = 1;

struct UpdateManifestFile {
    std::string name;    // relative to the manifest's folder
    std::string sha256;  // 64 lower-case hexadecimal digits
};

// The manifest's fields; paths as written (relative), empty when absent.
struct UpdateManifestData {
    uint32_t version = 0;
    uint8_t target = 0;
    uint32_t updater_stage_crc32 = 0;
    std::string updater_stage;
    std::string updater_resources;
    std::string updater_sil_fw;
    std::string updater_sil_radio_fw;
    std::string updater_dfu;
    std::string update_name;
    std::vector<UpdateManifestFile> files;
};

enum class BundleCheckResult : uint8_t {
    Ok,
    ManifestInvalid,    // not JSON, or a mistyped or unsafe "files" list
    SignatureMissing,
    SignatureInvalid,   // wrong key, changed manifest, or an unreadable key
    FileUnlisted,       // a file of the bundle the manifest does not list
    FileMissing,        // listed (or named by the manifest) but absent
    DigestMismatch,
};

const char* bundle_check_result_text(BundleCheckResult result);

// Missing or mistyped keys read as 0 or empty, as the firmware always read them. False only when
// the text is no JSON object, is larger than kUpdateManifestSizeMax, or "files" is present but not
// an object of safe names (no "..", backslash, NUL, absolute or empty name) mapped to digest texts.
bool bundle_manifest_parse(const char* text, size_t size, UpdateManifestData* out);

// The listed digest of `name`, or null.
const UpdateManifestFile* bundle_manifest_find(const UpdateManifestData& manifest, const std::string& name);

// Every non-empty path the manifest names must be listed with a digest.
BundleCheckResult bundle_manifest_check_named_files(const UpdateManifestData& manifest);

// ECDSA P-256 / SHA-256 signature (DER) of `data` by the key in `public_key_pem`.
bool bundle_signature_verify(const void* data, size_t size, const void* signature, size_t signature_size,
                             const char* public_key_pem);

// SHA-256 over pieces, as lower-case hexadecimal.
class BundleSha256 {
public:
    BundleSha256();
    ~BundleSha256();
    BundleSha256(const BundleSha256&) = delete;
    BundleSha256& operator=(const BundleSha256&) = delete;
    void update(const void* data, size_t size);
    std::string finish_hex();

private:
    void* context_;
};

// True when the name has only safe components (see bundle_manifest_parse).
bool bundle_name_is_safe(const std::string& name);

// The build's development public key (keys/development, public on purpose): the default of the
// updater's "public_key" setting.
extern const char kUpdateDevelopmentPublicKey[];
