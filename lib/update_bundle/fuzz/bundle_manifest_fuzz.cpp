// The manifest parser on arbitrary bytes: it never crashes, and what it accepts only lists safe
// names with digest texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "update_bundle/bundle_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    UpdateManifestData manifest;
    if (!bundle_manifest_parse(reinterpret_cast<const char*>(data), size, &manifest)) return 0;
    for (const UpdateManifestFile& file : manifest.files) {
        if (!bundle_name_is_safe(file.name) || file.sha256.size() != kUpdateSha256TextSize) abort();
    }
    bundle_manifest_check_named_files(manifest);
    return 0;
}
