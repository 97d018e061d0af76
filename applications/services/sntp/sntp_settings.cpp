// The time settings through the setting provider. The zone is kept as the engine's value and
// written as its full table name; a stored name that is not in the table falls back to
// "Universal".
#include <cstddef>
#include <cstring>

#include "dexi/core/check.h"
#include "dexi/core/string.h"
#include "setting_provider/setting_provider.h"
#include "sntp/sntp.h"

namespace {

// The path lies in the data area of an appid: for "sntp" the file ends up in apps_data/sntp on the
// card. The thread that loads or saves therefore has to carry that appid.
constexpr const char* kPath = "/data/settings.json";
constexpr int kVersion = 1;
constexpr const char* kDefaultZoneName = "Universal";
// Under the reserved ".test" domain: a device nobody configured never asks a real server.
constexpr const char* kDefaultServer = "udp://time.orvex.test:123";

// Both limits are allowed values: in_range<60, 600> takes 60 and 600 and refuses 59 and 601. As
// template arguments the limits need no storage, so each pair becomes a plain function the
// provider can call.
template <int32_t Min, int32_t Max>
bool in_range(const SettingProviderSetting*, int32_t value) {
    return value >= Min && value <= Max;
}

// Looks the name up again and compares the result, because the lookup also accepts a prefix:
// "Berl" finds "Berlin", but a value that is itself named "Berl" fails the strcmp. The null test
// comes first, as a zeroed zone has no name to look up.
bool zone_is_valid(const SettingProviderSetting*, const void* value) {
    const auto* zone = static_cast<const utz_zone_t*>(value);
    utz_zone_t found{};
    return zone->name != nullptr && utz_get_zone_by_name(zone->name, &found) && found.rules == zone->rules &&
           std::strcmp(found.name, zone->name) == 0;
}

// Relies on a name that is not null, which zone_is_valid checks.
bool zone_serialize(const SettingProviderSetting*, const void* value, DexiString* out) {
    dexi_string_set_str(out, static_cast<const utz_zone_t*>(value)->name);
    return true;
}

// A prefix in the file is accepted here and becomes the full table entry, so "Berl" is "Berlin"
// from then on. An unknown name gives false.
bool zone_deserialize(const SettingProviderSetting*, const char* text, void* value) {
    return utz_get_zone_by_name(text, static_cast<utz_zone_t*>(value));
}

// Filled from the table before the first provider call (the table is not a constant expression).
utz_zone_t default_zone{};

// A null name marks the zone as not filled yet, so repeated calls cost one comparison. A table
// without "Universal" fails the check, since there would be nothing to fall back to.
void prepare_default_zone() {
    if (default_zone.name == nullptr) dexi_check(utz_get_zone_by_name(kDefaultZoneName, &default_zone));
}

// The position of a name is the value of SntpSettingTimeFormat, so the order here must follow that
// enum.
const char* const kTimeFormatNames[] = {"24h", "12h"};
constexpr uint8_t kTimeFormatDefault = SntpSettingTimeFormat24h;

const SettingProviderBoolInterface kIsEnabled{true};
// The size counts the terminator, which leaves 63 characters for the address.
const SettingProviderStringInterface kServerAddress{nullptr, kDefaultServer, kSntpServerAddressSize};
// Only the address of default_zone is taken here, so the zone may be filled later, as long as
// prepare_default_zone runs before the provider uses it.
const SettingProviderCustomInterface kTimezone{zone_is_valid, zone_serialize, zone_deserialize, &default_zone,
                                               sizeof(utz_zone_t)};
// The defaults of these three intervals, in seconds, are repeated in sntp_settings_default and
// have to be changed in both places.
const SettingProviderIntInterface kBootDelay{in_range<60, 600>, 300};
const SettingProviderIntInterface kBackgroundInterval{in_range<7200, 172800>, 10800};
const SettingProviderIntInterface kRetryInterval{in_range<300, 3600>, 600};
const SettingProviderEnumInterface kTimeFormat{kTimeFormatNames, 2, 1, &kTimeFormatDefault};

// Ties each key in the file to a field by its offset. The type at the end of a row must fit both
// the interface and the field, since the compiler cannot check the untyped pointers. A renamed key
// no longer finds the value stored under its old name.
const SettingProviderSetting kMembers[] = {
    {"is_enabled", &kIsEnabled, nullptr, offsetof(SntpSettings, is_enabled), SettingProviderSettingTypeBool},
    {"server_address", &kServerAddress, nullptr, offsetof(SntpSettings, server_address),
     SettingProviderSettingTypeString},
    {"timezone", &kTimezone, nullptr, offsetof(SntpSettings, timezone), SettingProviderSettingTypeCustom},
    {"boot_delay", &kBootDelay, nullptr, offsetof(SntpSettings, boot_delay), SettingProviderSettingTypeInt},
    {"background_sync_interval", &kBackgroundInterval, nullptr, offsetof(SntpSettings, background_sync_interval),
     SettingProviderSettingTypeInt},
    {"retry_sync_interval", &kRetryInterval, nullptr, offsetof(SntpSettings, retry_sync_interval),
     SettingProviderSettingTypeInt},
    {"time_format", &kTimeFormat, nullptr, offsetof(SntpSettings, time_format), SettingProviderSettingTypeEnum},
};
const SettingProviderStructInterface kRootInterface{nullptr, kMembers, sizeof kMembers / sizeof kMembers[0]};
const SettingProviderSetting kRoot{nullptr, &kRootInterface, nullptr, 0, SettingProviderSettingTypeStruct};

}  // namespace

SntpSettings sntp_settings_default() {
    prepare_default_zone();
    SntpSettings settings{};
    settings.is_enabled = true;
    // Copies at most 63 characters. The structure was zeroed above, so the last byte stays a
    // terminator even for an address that fills the field.
    std::strncpy(settings.server_address, kDefaultServer, sizeof settings.server_address - 1);
    settings.timezone = default_zone;
    settings.boot_delay = 300;
    settings.background_sync_interval = 10800;
    settings.retry_sync_interval = 600;
    settings.time_format = SntpSettingTimeFormat24h;
    return settings;
}

// Starts from the defaults, so the structure is complete whatever the load achieves, and its
// result is not needed. A stored boot_delay of 10, for example, comes back as 300.
SntpSettings sntp_settings_load() {
    prepare_default_zone();
    SntpSettings settings = sntp_settings_default();
    SettingProvider* provider = setting_provider_alloc(kPath, kVersion, nullptr, 0);
    setting_provider_load(provider, &kRoot, &settings);
    setting_provider_free(provider);
    return settings;
}

// False when a value is refused, such as a boot delay of 59, or when the write fails.
bool sntp_settings_save(const SntpSettings* settings) {
    dexi_check(settings);
    prepare_default_zone();
    SettingProvider* provider = setting_provider_alloc(kPath, kVersion, nullptr, 0);
    const bool saved = setting_provider_save(provider, &kRoot, settings);
    setting_provider_free(provider);
    return saved;
}
