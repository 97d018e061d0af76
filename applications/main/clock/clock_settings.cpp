// The clock's settings through the setting provider.
#include "clock/clock_settings.h"

#include <cstddef>

#include "setting_provider/setting_provider.h"

namespace {

// Loads and saves ClockSettings through a table that ties each key to a member's offset and type.
// Each call makes a provider for the same path and version and frees it before returning.
constexpr const char* kPath = "/data/settings.json";
constexpr int kVersion = 1;

const SettingProviderBoolInterface kShowDate{true};
const SettingProviderBoolInterface kShowSeconds{false};
// A new switch needs an entry here and a higher count in kRootInterface, now 2.
const SettingProviderSetting kMembers[] = {
    {"show_date", &kShowDate, nullptr, offsetof(ClockSettings, show_date), SettingProviderSettingTypeBool},
    {"show_seconds", &kShowSeconds, nullptr, offsetof(ClockSettings, show_seconds), SettingProviderSettingTypeBool},
};
const SettingProviderStructInterface kRootInterface{nullptr, kMembers, 2};
const SettingProviderSetting kRoot{nullptr, &kRootInterface, nullptr, 0, SettingProviderSettingTypeStruct};

}  // namespace

ClockSettings clock_settings_load() {
    // The load's result isn't checked, so the structure starts with usable values: date shown,
    // seconds hidden. They match kShowDate and kShowSeconds and should change together with them.
    ClockSettings settings{true, false};
    SettingProvider* provider = setting_provider_alloc(kPath, kVersion, nullptr, 0);
    setting_provider_load(provider, &kRoot, &settings);
    setting_provider_free(provider);
    return settings;
}

bool clock_settings_save(const ClockSettings& settings) {
    SettingProvider* provider = setting_provider_alloc(kPath, kVersion, nullptr, 0);
    const bool saved = setting_provider_save(provider, &kRoot, &settings);
    setting_provider_free(provider);
    return saved;
}
