// The updater's settings file (version 1, "/data/settings.json" of appid "updater") through the
// setting provider. The vendor's public key is a setting whose default is the build's development
// key; the check address defaults to a name under the reserved ".test" domain, which never
// resolves, so a device nobody configured asks no real server.
#include <cstddef>
#include <cstring>

#include "setting_provider/setting_provider.h"
#include "update_bundle/bundle_check.h"
#include "updater/updater.h"

namespace {

constexpr const char* kPath = "/data/settings.json";
constexpr int kVersion = 1;
constexpr const char* kDefaultCheckUrl = "https://updates.orvex.test/directory.json";
constexpr const char* kDefaultChannel = "release";

template <int32_t Min, int32_t Max>
bool in_range(const SettingProviderSetting*, int32_t value) {
    return value >= Min && value <= Max;
}

bool is_public_key(const SettingProviderSetting*, const char* value) {
    return strncmp(value, "-----BEGIN PUBLIC KEY-----", 26) == 0;
}

const SettingProviderStringInterface kCheckUrl{nullptr, kDefaultCheckUrl, kUpdaterCheckUrlSize};
const SettingProviderStringInterface kChannel{nullptr, kDefaultChannel, kUpdaterChannelSize};
const SettingProviderIntInterface kStartupInterval{in_range<60000, 1200000>, 600000};
const SettingProviderIntInterface kCheckInterval{in_range<3600000, 72000000>, 18000000};
const SettingProviderBoolInterface kAutoupdateEnabled{true};
const SettingProviderIntInterface kWindowStart{in_range<0, 1439>, 120};
const SettingProviderIntInterface kWindowEnd{in_range<0, 1439>, 300};
const SettingProviderStringInterface kPublicKey{is_public_key, kUpdateDevelopmentPublicKey, kUpdaterPublicKeySize};

const SettingProviderSetting kMembers[] = {
    {"check_url", &kCheckUrl, nullptr, offsetof(UpdaterSettings, check_url), SettingProviderSettingTypeString},
    {"check_channel_id", &kChannel, nullptr, offsetof(UpdaterSettings, check_channel_id),
     SettingProviderSettingTypeString},
    {"check_startup_interval", &kStartupInterval, nullptr, offsetof(UpdaterSettings, check_startup_interval),
     SettingProviderSettingTypeInt},
    {"check_interval", &kCheckInterval, nullptr, offsetof(UpdaterSettings, check_interval),
     SettingProviderSettingTypeInt},
    {"autoupdate_enabled", &kAutoupdateEnabled, nullptr, offsetof(UpdaterSettings, autoupdate_enabled),
     SettingProviderSettingTypeBool},
    {"autoupdate_interval_start", &kWindowStart, nullptr, offsetof(UpdaterSettings, autoupdate_interval_start),
     SettingProviderSettingTypeInt},
    {"autoupdate_interval_end", &kWindowEnd, nullptr, offsetof(UpdaterSettings, autoupdate_interval_end),
     SettingProviderSettingTypeInt},
    {"public_key", &kPublicKey, nullptr, offsetof(UpdaterSettings, public_key), SettingProviderSettingTypeString},
};
const SettingProviderStructInterface kRootInterface{nullptr, kMembers, sizeof kMembers / sizeof kMembers[0]};
const SettingProviderSetting kRoot{nullptr, &kRootInterface, nullptr, 0, SettingProviderSettingTypeStruct};

}  // namespace

UpdaterSettings updater_settings_default(void) {
    UpdaterSettings settings{};
    strncpy(settings.check_url, kDefaultCheckUrl, sizeof settings.check_url - 1);
    strncpy(settings.check_channel_id, kDefaultChannel, sizeof settings.check_channel_id - 1);
    settings.check_startup_interval = 600000;
    settings.check_interval = 18000000;
    settings.autoupdate_enabled = true;
    settings.autoupdate_interval_start = 120;
    settings.autoupdate_interval_end = 300;
    strncpy(settings.public_key, kUpdateDevelopmentPublicKey, sizeof settings.public_key - 1);
    return settings;
}

UpdaterSettings updater_settings_load(void) {
    UpdaterSettings settings = updater_settings_default();
    SettingProvider* provider = setting_provider_alloc(kPath, kVersion, nullptr, 0);
    setting_provider_load(provider, &kRoot, &settings);
    setting_provider_free(provider);
    return settings;
}

bool updater_settings_save(const UpdaterSettings* settings) {
    SettingProvider* provider = setting_provider_alloc(kPath, kVersion, nullptr, 0);
    const bool saved = setting_provider_save(provider, &kRoot, settings);
    setting_provider_free(provider);
    return saved;
}

bool updater_window_contains(int32_t start, int32_t end, int32_t minute) {
    if (start <= end) return minute >= start && minute < end;
    return minute >= start || minute < end;
}
