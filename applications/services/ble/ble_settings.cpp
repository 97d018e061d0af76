// The BLE settings ("/data/settings.json" of the service, version 1): "enabled" switches the radio
// on at start. Read and written on the BLE thread.
#include <cstddef>

#include "ble/ble_i.h"
#include "dexi/core/log.h"
#include "setting_provider/setting_provider.h"

namespace {

struct BleSettings {
    bool enabled;
};

constexpr const char* kPath = "/data/settings.json";
constexpr int kVersion = 1;

const SettingProviderBoolInterface kEnabled{false};
const SettingProviderSetting kMembers[] = {
    {"enabled", &kEnabled, nullptr, offsetof(BleSettings, enabled), SettingProviderSettingTypeBool},
};
const SettingProviderStructInterface kRootInterface{nullptr, kMembers, sizeof kMembers / sizeof kMembers[0]};
const SettingProviderSetting kRoot{nullptr, &kRootInterface, nullptr, 0, SettingProviderSettingTypeStruct};

}  // namespace

bool ble_settings_load_enabled() {
    BleSettings settings{false};
    SettingProvider* provider = setting_provider_alloc(kPath, kVersion, nullptr, 0);
    setting_provider_load(provider, &kRoot, &settings);
    setting_provider_free(provider);
    return settings.enabled;
}

void ble_settings_save_enabled(bool enabled) {
    const BleSettings settings{enabled};
    SettingProvider* provider = setting_provider_alloc(kPath, kVersion, nullptr, 0);
    if (!setting_provider_save(provider, &kRoot, &settings)) DEXI_LOG_E(kBleTag, "Failed to save the settings");
    setting_provider_free(provider);
}
