// Loading and validating an update manifest for installation, and the session configuration the
// stage reads. Runs in the updater's thread (and its tests).
#pragma once

#include <cstdint>
#include <string>

#include "storage/storage.h"
#include "update_bundle/bundle_check.h"

enum UpdateConfigValidation : uint8_t {
    UpdateConfigValidationOK = 0,
    UpdateConfigValidationManifestPathInvalid = 1,
    UpdateConfigValidationManifestFolderNotFound = 2,
    UpdateConfigValidationManifestInvalid = 3,
    UpdateConfigValidationStageMissing = 4,
    UpdateConfigValidationStageIntegrityError = 5,
    UpdateConfigValidationManifestPointerCreateError = 6,
    UpdateConfigValidationManifestPointerCheckError = 7,
    UpdateConfigValidationTargetMismatch = 8,
    UpdateConfigValidationOutdatedManifestVersion = 9,
    UpdateConfigValidationUnspecifiedError = 10,
};

enum UpdateManifestPath : uint8_t {
    UpdateManifestPathStage = 0,
    UpdateManifestPathResources = 1,
    UpdateManifestPath917 = 2,
    UpdateManifestPath917Radio = 3,
    UpdateManifestPathDfu = 4,
    UpdateManifestPathCount = 5,
};

struct UpdateManifest {
    UpdateManifestData data;
    std::string folder;                         // of the manifest
    std::string paths[UpdateManifestPathCount];  // prefixed with the folder; empty when not named
};

struct UpdaterSessionConfig {
    bool do_update_u5_firmware;
    bool do_update_917_firmware;
    bool do_update_917_radio_stack;
    bool do_update_resources;
};

const char* update_config_validation_get_error_str(UpdateConfigValidation validation);

// Validates in the firmware's order (open, read, signature, version, target, stage, stage CRC) and
// then the digest of every listed file; logs the reason of a failure.
UpdateConfigValidation update_config_load(Storage* storage, const char* manifest_path, const char* public_key,
                                          UpdateManifest* out);

// The bundle unpacked in `folder`: its manifest verifies against `public_key`, every file but the
// manifest and its signature is listed, and every listed file is there with its digest.
BundleCheckResult update_bundle_check_unpacked(Storage* storage, const char* folder, const char* public_key);

// `running_radio_version` is the co-processor's network firmware version text, empty when unknown.
UpdaterSessionConfig updater_session_config_compose(Storage* storage, const UpdateManifest& manifest,
                                                    const char* running_radio_version);
bool updater_session_config_save(Storage* storage, const UpdaterSessionConfig& config);
bool updater_session_config_delete(Storage* storage);

// The RPS header's version of a co-processor image as text; empty when it cannot be read.
std::string updater_rps_version_text(Storage* storage, const char* path);
