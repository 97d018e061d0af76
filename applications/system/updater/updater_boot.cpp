// The boot path of update mode, before the kernel starts (no threads, no storage service): the
// card's volumes through the board's file-system layer, the pointer file, the manifest and its
// signature, and the stage, which must match both its CRC-32 and its listed SHA-256 before it is
// copied to the start of SRAM and run. Any failure returns, and the caller resets into the normal
// firmware (the boot mode was set back to Normal before this runs).
#include "updater/updater_boot.h"

#include <cjson/cJSON.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dexi_hal/cortex.h"
#include "dexi_hal/sdmmc.h"
#include "dexi_hal/serial_log.h"
#include "update_bundle/bundle_check.h"
#include "updater/updater.h"

namespace {

constexpr uint8_t kBackupVolume = 0;
constexpr uint8_t kExternalVolume = 1;
constexpr size_t kPointerMax = 255;
constexpr size_t kStageMax = 0x200000;
constexpr size_t kSettingsMax = 4096;
constexpr char kSettingsPath[] = "/apps_data/updater/settings.json";

void boot_log(const char* text) {
    char line[256];
    const int size = snprintf(line, sizeof line, "[UpdateBoot] %s\r\n", text);
    dexi_hal_serial_log_write_raw(line, size_t(size) < sizeof line ? size_t(size) : sizeof line - 1);
}

// A whole file of 1 to `limit` bytes into `out` (or into `buffer` when given).
bool read_file(uint8_t volume, const std::string& path, size_t limit, std::vector<char>* out, uint8_t* buffer = nullptr,
               size_t* size_out = nullptr) {
    DexiHalSdmmcFile* file = nullptr;
    if (dexi_hal_sdmmc_file_open(volume, path.c_str(), kDexiHalSdmmcOpenRead, &file) != DexiHalSdmmcResultOk) {
        return false;
    }
    const uint64_t size = dexi_hal_sdmmc_file_size(file);
    bool ok = size >= 1 && size <= limit;
    if (ok) {
        void* target = buffer;
        if (buffer == nullptr) {
            out->resize(size_t(size));
            target = out->data();
        }
        size_t done = 0;
        ok = dexi_hal_sdmmc_file_read(file, target, size_t(size), &done) == DexiHalSdmmcResultOk && done == size;
        if (size_out != nullptr) *size_out = size_t(size);
    }
    dexi_hal_sdmmc_file_close(file);
    return ok;
}

// "/ext/x" → volume 1 "/x", "/bkp/x" → volume 0 "/x".
bool map_path(const std::string& path, uint8_t* volume, std::string* on_volume) {
    if (path.rfind("/ext/", 0) == 0) {
        *volume = kExternalVolume;
    } else if (path.rfind("/bkp/", 0) == 0) {
        *volume = kBackupVolume;
    } else {
        return false;
    }
    *on_volume = path.substr(4);
    return on_volume->find("..") == std::string::npos;
}

// The updater's "public_key" setting, or the build's development key.
std::string public_key() {
    std::vector<char> text;
    std::string key = kUpdateDevelopmentPublicKey;
    if (!read_file(kExternalVolume, kSettingsPath, kSettingsMax, &text)) return key;
    cJSON* root = cJSON_ParseWithLength(text.data(), text.size());
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, "public_key");
    if (cJSON_IsString(item) && strncmp(item->valuestring, "-----BEGIN PUBLIC KEY-----", 26) == 0) {
        key = item->valuestring;
    }
    cJSON_Delete(root);
    return key;
}

bool mount_volumes() {
    DexiHalSdmmcVolumeInfo info;
    return dexi_hal_sdmmc_init_card() && dexi_hal_sdmmc_mount(kBackupVolume) == DexiHalSdmmcResultOk &&
           dexi_hal_sdmmc_mount(kExternalVolume) == DexiHalSdmmcResultOk &&
           dexi_hal_sdmmc_volume_info(kBackupVolume, &info) == DexiHalSdmmcResultOk &&
           dexi_hal_sdmmc_volume_info(kExternalVolume, &info) == DexiHalSdmmcResultOk;
}

const char* load_stage(size_t* stage_size) {
    if (!mount_volumes()) return "card not ready";
    std::vector<char> pointer;
    if (!read_file(kExternalVolume, "/.sys_update.txt", kPointerMax, &pointer)) return "no usable pointer file";
    uint8_t volume = 0;
    std::string manifest_path;
    if (!map_path(std::string(pointer.data(), pointer.size()), &volume, &manifest_path)) return "pointer names no manifest";
    std::vector<char> manifest_text;
    std::vector<char> signature;
    UpdateManifestData manifest;
    if (!read_file(volume, manifest_path, kUpdateManifestSizeMax, &manifest_text) ||
        !bundle_manifest_parse(manifest_text.data(), manifest_text.size(), &manifest)) {
        return "manifest unreadable";
    }
    if (!read_file(volume, manifest_path + ".sig", kUpdateSignatureSizeMax, &signature) ||
        !bundle_signature_verify(manifest_text.data(), manifest_text.size(), signature.data(), signature.size(),
                                 public_key().c_str())) {
        return "manifest signature invalid";
    }
    const UpdateManifestFile* listed = bundle_manifest_find(manifest, manifest.updater_stage);
    if (manifest.updater_stage.empty() || listed == nullptr || !bundle_name_is_safe(manifest.updater_stage)) {
        return "stage not listed";
    }
    const std::string folder = manifest_path.substr(0, manifest_path.rfind('/'));
    size_t sram_size = 0;
    uint8_t* sram = dexi_hal_cortex_sram_area(&sram_size);
    if (!read_file(volume, folder + "/" + manifest.updater_stage, kStageMax < sram_size ? kStageMax : sram_size,
                   nullptr, sram, stage_size)) {
        return "stage unreadable";
    }
    if ((crc32(0, sram, uInt(*stage_size)) & 0xFFFFFFFFu) != manifest.updater_stage_crc32) return "stage CRC mismatch";
    BundleSha256 digest;
    digest.update(sram, *stage_size);
    if (digest.finish_hex() != listed->sha256) return "stage digest mismatch";
    return nullptr;
}

}  // namespace

void updater_boot_install(void) {
    size_t stage_size = 0;
    const char* problem = load_stage(&stage_size);
    if (problem != nullptr) {
        char text[128];
        snprintf(text, sizeof text, "Update not started: %s; booting the firmware", problem);
        boot_log(text);
        return;  // the caller unmounts nothing the card model keeps and resets
    }
    boot_log("Starting the update stage");
    dexi_hal_cortex_jump(DexiHalCortexJumpSRAM);
}
