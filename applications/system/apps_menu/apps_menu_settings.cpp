// The applications menu's settings through the setting provider.
#include "apps_menu/apps_menu_settings.h"

#include <cstddef>

#include "setting_provider/setting_provider.h"

namespace {

// Reads and writes one settings struct by describing its layout in static tables: kRoot points to
// a struct description, whose member table ties a key to a byte offset in AppsMenuSettings. Load
// and save share these tables, the path and the version, and allocate and free a provider of their
// own on every call.
constexpr const char* kPath = "/data/settings.json";
constexpr int kVersion = 1;

const SettingProviderStringInterface kActiveApplication{nullptr, "", kAppsMenuActiveApplicationSize};
const SettingProviderSetting kMembers[] = {
    {"active_application", &kActiveApplication, nullptr, offsetof(AppsMenuSettings, active_application),
     SettingProviderSettingTypeString},
};
// The 1 is the number of entries in kMembers and has to grow with it.
const SettingProviderStructInterface kRootInterface{nullptr, kMembers, 1};
const SettingProviderSetting kRoot{nullptr, &kRootInterface, nullptr, 0, SettingProviderSettingTypeStruct};

}  // namespace

AppsMenuSettings apps_menu_settings_load() {
    AppsMenuSettings settings{};
    SettingProvider* provider = setting_provider_alloc(kPath, kVersion, nullptr, 0);
    setting_provider_load(provider, &kRoot, &settings);
    setting_provider_free(provider);
    return settings;
}

bool apps_menu_settings_save(const AppsMenuSettings& settings) {
    SettingProvider* provider = setting_provider_alloc(kPath, kVersion, nullptr, 0);
    const bool saved = setting_provider_save(provider, &kRoot, &settings);
    setting_provider_free(provider);
    return saved;
}
