// The brightness settings through the setting provider.
#include "brightness_control/brightness_settings.h"

#include <cstddef>

#include "brightness_control/brightness_control.h"
#include "setting_provider/setting_provider.h"

namespace {

constexpr const char* kPath = "/data/config.json";
constexpr int kVersion = 1;
constexpr int32_t kBrightnessMax = 100;

// Both ends are allowed: 0 and 100 pass, -1 and 101 do not.
bool brightness_is_valid(const SettingProviderSetting*, int32_t value) { return value >= 0 && value <= kBrightnessMax; }

// Listed in the order of the mode's values, auto as 0 and manual as 1. A swap would reverse the
// meaning of stored files.
const char* const kModeNames[] = {"auto", "manual"};
constexpr uint8_t kModeDefault = BrightnessControlBrightnessModeAuto;
const SettingProviderEnumInterface kMode{kModeNames, 2, 1, &kModeDefault};
const SettingProviderIntInterface kBrightness{brightness_is_valid, 50};
// Each entry ties a name in the file to a field by its offset, so one table serves loading and
// saving.
const SettingProviderSetting kMembers[] = {
    {"mode", &kMode, nullptr, offsetof(BrightnessSettings, mode), SettingProviderSettingTypeEnum},
    {"brightness", &kBrightness, nullptr, offsetof(BrightnessSettings, brightness), SettingProviderSettingTypeInt},
};
// The count must match the table above when a setting is added.
const SettingProviderStructInterface kRootInterface{nullptr, kMembers, 2};
const SettingProviderSetting kRoot{nullptr, &kRootInterface, nullptr, 0, SettingProviderSettingTypeStruct};

}  // namespace

BrightnessSettings brightness_settings_load() {
    // Starts from zeros, which mean automatic mode and brightness 0, before the provider fills in
    // the fields.
    BrightnessSettings settings{};
    SettingProvider* provider = setting_provider_alloc(kPath, kVersion, nullptr, 0);
    setting_provider_load(provider, &kRoot, &settings);
    setting_provider_free(provider);
    return settings;
}

bool brightness_settings_save(const BrightnessSettings& settings) {
    SettingProvider* provider = setting_provider_alloc(kPath, kVersion, nullptr, 0);
    // The result is kept because the provider has to be freed before the return, on success and on
    // failure.
    const bool saved = setting_provider_save(provider, &kRoot, &settings);
    setting_provider_free(provider);
    return saved;
}
