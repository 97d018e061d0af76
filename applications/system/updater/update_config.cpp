// Manifest validation and the session configuration over the storage service.
#include "updater/update_config.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "dexi/core/log.h"
#include "dexi_hal/version.h"
#include "toolbox/crc32.h"
#include "toolbox/dir_walk.h"
#include "toolbox/path.h"
#include "updater/updater.h"

namespace {

// Decides whether an update manifest and the files beside it may be installed, and which parts a
// session will update. Loading is a chain that stops at the first failure: bounded read and parse,
// signature over the raw bytes, version, target, stage CRC, then a digest per listed file. The
// check of an unpacked folder shares the signature and digest steps and adds a walk that refuses
// unlisted files. The paths of a loaded manifest then drive the session configuration, where an
// empty path switches its part off. Nothing is kept between calls; storage and outputs come from
// the caller.
constexpr const char* kTag = "Updater";
constexpr size_t kDigestPiece = 512;
constexpr size_t kRpsHeaderSize = 48;

// Indexed by the value of UpdateConfigValidation, so the order must follow the enum: 4 gives
// "Stage missing", 10 gives "Unspecified error". A new code needs its text at the same position
// and a new upper bound in the lookup.
const char* const kValidationTexts[] = {
    "OK", "Manifest path invalid", "Manifest folder not found", "Manifest invalid", "Stage missing",
    "Stage integrity error", "Manifest pointer create error", "Manifest pointer check error", "Target mismatch",
    "Outdated manifest version", "Unspecified error",
};

// The whole file when it holds at most `limit` bytes; false otherwise or when unreadable.
bool read_small_file(Storage* storage, const std::string& path, size_t limit, std::vector<char>* out) {
    File* file = storage_file_alloc(storage);
    bool ok = storage_file_open(file, path.c_str(), FSAM_READ, FSOM_OPEN_EXISTING);
    if (ok) {
        const uint64_t size = storage_file_size(file);
        // The limit is tested before the buffer grows, so an oversized file is refused without
        // allocating memory for it.
        ok = size <= limit;
        if (ok) {
            out->resize(size_t(size));
            // An empty file succeeds with an empty buffer, so callers that need content must test
            // for it. A short read counts as a failure, never as a shorter file.
            ok = size == 0 || storage_file_read(file, out->data(), size_t(size)) == size;
        }
    }
    storage_file_free(file);
    return ok;
}

// Hashes in pieces of 512 bytes, so memory use does not grow with the file. The loop ends on a
// read of 0, and the file's error then tells a real end from a failed read. A text is returned
// even when the open or a read failed, so look at `readable` before comparing it.
std::string file_digest(Storage* storage, const std::string& path, bool* readable) {
    File* file = storage_file_alloc(storage);
    *readable = storage_file_open(file, path.c_str(), FSAM_READ, FSOM_OPEN_EXISTING);
    BundleSha256 digest;
    if (*readable) {
        uint8_t piece[kDigestPiece];
        size_t read;
        while ((read = storage_file_read(file, piece, sizeof piece)) > 0) digest.update(piece, read);
        *readable = storage_file_get_error(file) == FSE_OK;
    }
    storage_file_free(file);
    return digest.finish_hex();
}

// Signature of the manifest's bytes by the file beside it.
BundleCheckResult check_signature(Storage* storage, const std::string& manifest_path,
                                  const std::vector<char>& manifest, const char* public_key) {
    std::vector<char> signature;
    // An absent, unreadable, oversized or empty signature file ends as SignatureMissing;
    // SignatureInvalid is left for bytes that were read but did not verify.
    if (!read_small_file(storage, manifest_path + ".sig", kUpdateSignatureSizeMax, &signature) || signature.empty()) {
        return BundleCheckResult::SignatureMissing;
    }
    return bundle_signature_verify(manifest.data(), manifest.size(), signature.data(), signature.size(), public_key)
               ? BundleCheckResult::Ok
               : BundleCheckResult::SignatureInvalid;
}

// Stops at the first bad file and leaves its name in `failed_name`. After success the name is that
// of the last file checked, so it means something only together with a failure.
BundleCheckResult check_listed_files(Storage* storage, const std::string& folder, const UpdateManifestData& data,
                                     std::string* failed_name) {
    // A refusal here concerns the manifest itself and leaves `failed_name` untouched. Both callers
    // pass an empty string and rely on it staying empty in this case.
    const BundleCheckResult named = bundle_manifest_check_named_files(data);
    if (named != BundleCheckResult::Ok) return named;
    for (const UpdateManifestFile& file : data.files) {
        bool readable = false;
        const std::string digest = file_digest(storage, folder + "/" + file.name, &readable);
        *failed_name = file.name;
        // Tested before the digest, because an unreadable file still yields a digest text, which
        // would turn a missing file into a mismatch.
        if (!readable) return BundleCheckResult::FileMissing;
        if (digest != file.sha256) return BundleCheckResult::DigestMismatch;
    }
    return BundleCheckResult::Ok;
}

std::string folder_of(const char* path) {
    DexiString* folder = dexi_string_alloc();
    path_extract_dirname(path, folder);
    // Copied into a std::string before the free below, since the C string belongs to the
    // DexiString.
    std::string text = dexi_string_get_cstr(folder);
    dexi_string_free(folder);
    return text;
}

// Needs `out->paths` filled in, so load() builds the paths before calling it. The version is
// compared first: a manifest of another format is reported as outdated, even if its target or
// stage would fail too.
UpdateConfigValidation validate_fields(Storage* storage, UpdateManifest* out) {
    const UpdateManifestData& data = out->data;
    if (data.version != kUpdateManifestFormatVersion) {
        DEXI_LOG_E(kTag, "Manifest version mismatch: expected %d, got %lu", int(kUpdateManifestFormatVersion),
                   static_cast<unsigned long>(data.version));
        return UpdateConfigValidationOutdatedManifestVersion;
    }
    const uint8_t target = dexi_hal_version_get_hw_target();
    if (data.target != target) {
        DEXI_LOG_E(kTag, "Target mismatch: manifest for '%u', device is '%u'", unsigned(data.target), unsigned(target));
        return UpdateConfigValidationTargetMismatch;
    }
    // The prefixed path is empty exactly when the manifest names no stage, so this tells an
    // unnamed stage from one that cannot be opened, though both give StageMissing.
    const std::string& stage = out->paths[UpdateManifestPathStage];
    if (stage.empty()) {
        DEXI_LOG_E(kTag, "Stage path is empty in manifest");
        return UpdateConfigValidationStageMissing;
    }
    File* file = storage_file_alloc(storage);
    UpdateConfigValidation result = UpdateConfigValidationOK;
    if (!storage_file_open(file, stage.c_str(), FSAM_READ, FSOM_OPEN_EXISTING)) {
        DEXI_LOG_E(kTag, "Failed to open stage file %s", stage.c_str());
        result = UpdateConfigValidationStageMissing;
    } else if (const uint32_t crc = crc32_calc_file(file, nullptr, nullptr); crc != data.updater_stage_crc32) {
        DEXI_LOG_E(kTag, "Stage %s CRC mismatch: expected %08lX, got %08lX", stage.c_str(),
                   static_cast<unsigned long>(data.updater_stage_crc32), static_cast<unsigned long>(crc));
        result = UpdateConfigValidationStageIntegrityError;
    }
    // Reached by the open failure, the CRC mismatch and success alike, which is why the branches
    // above set `result` instead of returning.
    storage_file_free(file);
    return result;
}

UpdateConfigValidation load(Storage* storage, const char* manifest_path, const char* public_key, UpdateManifest* out) {
    std::vector<char> text;
    // Separates a wrong path from a manifest that exists but cannot be read or parsed; the latter
    // is reported as ManifestInvalid.
    if (!storage_file_exists(storage, manifest_path)) {
        DEXI_LOG_E(kTag, "Failed to open manifest '%s'", manifest_path);
        return UpdateConfigValidationManifestPathInvalid;
    }
    if (!read_small_file(storage, manifest_path, kUpdateManifestSizeMax, &text) ||
        !bundle_manifest_parse(text.data(), text.size(), &out->data)) {
        DEXI_LOG_E(kTag, "Failed to read manifest '%s'", manifest_path);
        return UpdateConfigValidationManifestInvalid;
    }
    // The signature covers the bytes as read, not the parsed fields, so `text` must reach this
    // point unchanged. It is checked before any file named by the manifest is opened.
    if (const BundleCheckResult signature = check_signature(storage, manifest_path, text, public_key);
        signature != BundleCheckResult::Ok) {
        DEXI_LOG_E(kTag, "Manifest '%s' refused: %s", manifest_path, bundle_check_result_text(signature));
        return UpdateConfigValidationManifestInvalid;
    }
    out->folder = folder_of(manifest_path);
    // The order must match UpdateManifestPath: stage, resources, 917, 917 radio, DFU. All entries
    // have the same type, so a swap would compile and send an image to the wrong slot.
    const std::string* relative[UpdateManifestPathCount] = {&out->data.updater_stage, &out->data.updater_resources,
                                                           &out->data.updater_sil_fw, &out->data.updater_sil_radio_fw,
                                                           &out->data.updater_dfu};
    for (int i = 0; i < UpdateManifestPathCount; i++) {
        // An unnamed part stays empty instead of becoming the folder plus "/", because the stage
        // check and the session configuration read an empty path as "not named".
        out->paths[i] = relative[i]->empty() ? std::string() : out->folder + "/" + *relative[i];
    }
    DEXI_LOG_I(kTag, "Updater stage from manifest: %s", out->paths[UpdateManifestPathStage].c_str());
    if (const UpdateConfigValidation fields = validate_fields(storage, out); fields != UpdateConfigValidationOK) {
        return fields;
    }
    std::string failed;
    const BundleCheckResult files = check_listed_files(storage, out->folder, out->data, &failed);
    if (files != BundleCheckResult::Ok) {
        DEXI_LOG_E(kTag, "Bundle file '%s' refused: %s", failed.c_str(), bundle_check_result_text(files));
        // A missing or altered stage gets the stage's own error, other files make the manifest
        // invalid. If the refusal named no file, `failed` is empty and cannot equal the stage
        // name, which validate_fields() has already found to be non-empty.
        return failed == out->data.updater_stage ? UpdateConfigValidationStageIntegrityError
                                                 : UpdateConfigValidationManifestInvalid;
    }
    return UpdateConfigValidationOK;
}

// Matches names directly in the bundle's folder only: a file of the same name in a subfolder has a
// longer relative path and must be listed.
bool is_signed_pair(const std::string& relative) {
    return relative == kUpdateManifestName || relative == kUpdateSignatureName;
}

}  // namespace

const char* update_config_validation_get_error_str(UpdateConfigValidation validation) {
    // The enum is a uint8_t and can carry values up to 255, while the table ends at 10.
    if (validation > UpdateConfigValidationUnspecifiedError) return "Unknown error code";
    return kValidationTexts[validation];
}

UpdateConfigValidation update_config_load(Storage* storage, const char* manifest_path, const char* public_key,
                                          UpdateManifest* out) {
    *out = UpdateManifest{};
    // `out` was reset above, so nothing of an earlier manifest survives. A failure can still leave
    // it partly filled, so use it only after OK.
    const UpdateConfigValidation result = load(storage, manifest_path, public_key, out);
    if (result != UpdateConfigValidationOK) {
        DEXI_LOG_E(kTag, "Failed to load updater configuration: %s", update_config_validation_get_error_str(result));
    }
    return result;
}

BundleCheckResult update_bundle_check_unpacked(Storage* storage, const char* folder, const char* public_key) {
    const std::string manifest_path = std::string(folder) + "/" + kUpdateManifestName;
    std::vector<char> text;
    UpdateManifestData data;
    if (!read_small_file(storage, manifest_path, kUpdateManifestSizeMax, &text) ||
        !bundle_manifest_parse(text.data(), text.size(), &data)) {
        return BundleCheckResult::ManifestInvalid;
    }
    if (const BundleCheckResult signature = check_signature(storage, manifest_path, text, public_key);
        signature != BundleCheckResult::Ok) {
        return signature;
    }
    // Looks for unlisted files before hashing, so an extra file ends the check without reading the
    // contents of the listed ones.
    DirWalk* walk = dir_walk_alloc(storage);
    BundleCheckResult result = dir_walk_open(walk, folder) ? BundleCheckResult::Ok : BundleCheckResult::FileMissing;
    DexiString* path = dexi_string_alloc();
    FileInfo info;
    // Length of the folder plus its separator: "/ext/update/staging" has 19 characters, so 20 are
    // cut and "/ext/update/staging/update.json" becomes "update.json", the form the manifest
    // lists.
    const size_t prefix = strlen(folder) + 1;
    while (result == BundleCheckResult::Ok && dir_walk_read(walk, path, &info) == DirWalkOK) {
        if (file_info_is_dir(&info)) continue;
        const std::string relative = std::string(dexi_string_get_cstr(path)).substr(prefix);
        // The manifest and its signature are exempt from the listing.
        if (!is_signed_pair(relative) && bundle_manifest_find(data, relative) == nullptr) {
            DEXI_LOG_E(kTag, "Bundle file '%s' is not listed in the manifest", relative.c_str());
            result = BundleCheckResult::FileUnlisted;
        }
    }
    dexi_string_free(path);
    dir_walk_close(walk);
    dir_walk_free(walk);
    std::string failed;
    if (result == BundleCheckResult::Ok) result = check_listed_files(storage, folder, data, &failed);
    // `failed` is still empty after an unlisted file, which was logged in the walk, or after a
    // refusal of the manifest's names, so only failures of a particular file are logged here.
    if (result != BundleCheckResult::Ok && !failed.empty()) {
        DEXI_LOG_E(kTag, "Bundle file '%s' refused: %s", failed.c_str(), bundle_check_result_text(result));
    }
    return result;
}

std::string updater_rps_version_text(Storage* storage, const char* path) {
    File* file = storage_file_alloc(storage);
    uint8_t header[kRpsHeaderSize];
    std::string text;
    if (storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING) &&
        storage_file_read(file, header, sizeof header) == sizeof header) {
        // build, security, minor, major at 12; patch, customer id, ROM id, chip id at 44
        char version[64];
        // Bytes 12 to 15 of 7, 0, 2, 1 and bytes 44 to 47 of 3, 0, 0x0b, 0x17 give
        // "17b.1.2.0.3.0.7"; the hexadecimal parts are not padded. The longest text has 28
        // characters, well within the buffer.
        snprintf(version, sizeof version, "%x%x.%u.%u.%u.%u.%u.%u", header[47], header[46], header[15], header[14],
                 header[13], header[44], header[45], header[12]);
        text = version;
    }
    storage_file_free(file);
    return text;
}

UpdaterSessionConfig updater_session_config_compose(Storage* storage, const UpdateManifest& manifest,
                                                    const char* running_radio_version) {
    UpdaterSessionConfig config{};
    config.do_update_u5_firmware = !manifest.paths[UpdateManifestPathDfu].empty();
    config.do_update_917_firmware = !manifest.paths[UpdateManifestPath917].empty();
    config.do_update_resources = !manifest.paths[UpdateManifestPathResources].empty();
    const std::string& radio = manifest.paths[UpdateManifestPath917Radio];
    if (!radio.empty()) {
        const std::string image = updater_rps_version_text(storage, radio.c_str());
        const bool known = !image.empty() && running_radio_version != nullptr && running_radio_version[0] != '\0';
        // The radio stack is skipped only when both versions are known and their texts are
        // identical; an unreadable image header or an unknown running version leads to an update.
        // Testing `known` first also keeps a null pointer out of the comparison.
        config.do_update_917_radio_stack = !known || image != running_radio_version;
    }
    return config;
}

bool updater_session_config_save(Storage* storage, const UpdaterSessionConfig& config) {
    cJSON* root = cJSON_CreateObject();
    cJSON_AddBoolToObject(root, "do_update_u5_firmware", config.do_update_u5_firmware);
    cJSON_AddBoolToObject(root, "do_update_917_firmware", config.do_update_917_firmware);
    cJSON_AddBoolToObject(root, "do_update_917_radio_stack", config.do_update_917_radio_stack);
    cJSON_AddBoolToObject(root, "do_update_resources", config.do_update_resources);
    char* text = cJSON_PrintUnformatted(root);
    // The printed text is an allocation of its own, so the tree can go now; the text is released
    // with cJSON_free after the write.
    cJSON_Delete(root);
    const std::string temporary = std::string(kUpdaterSessionConfigPath) + ".tmp";
    File* file = storage_file_alloc(storage);
    const size_t size = strlen(text);
    // The close is part of the condition, so the rename below happens only after the whole text
    // was written and the file closed without error.
    bool ok = storage_file_open(file, temporary.c_str(), FSAM_WRITE, FSOM_CREATE_ALWAYS) &&
              storage_file_write(file, text, size) == size && storage_file_close(file);
    storage_file_free(file);
    cJSON_free(text);
    // The final name is touched only by this rename, so a failed write leaves an earlier
    // configuration as it was.
    ok = ok && storage_common_rename(storage, temporary.c_str(), kUpdaterSessionConfigPath) == FSE_OK;
    if (!ok) storage_simply_remove(storage, temporary.c_str());
    return ok;
}

bool updater_session_config_delete(Storage* storage) {
    const FS_Error error = storage_common_remove(storage, kUpdaterSessionConfigPath);
    // A configuration that is already gone counts as deleted, so repeated calls succeed.
    return error == FSE_OK || error == FSE_NOT_EXIST;
}
