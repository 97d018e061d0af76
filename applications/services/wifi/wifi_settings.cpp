// The saved network through the setting provider. Addresses are dotted quads; the IPv6 values are
// carried but never used, written as "not implemented" and read as whatever text stands there.
#include "wifi/wifi_settings.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "dexi/core/check.h"
#include "dexi/core/string.h"
#include "setting_provider/setting_provider.h"

namespace {

// Maps WifiSettings to named values in the settings file and back. Constant tables describe the
// struct as a tree: each entry joins a name, a type description and an offset within its enclosing
// struct, and kRoot stands at the top. Load, save and reset each create a provider, hand it that
// tree and free it again, so nothing stays open between calls. A new field needs an entry in its
// member table and a higher count in the interface that refers to it.
constexpr const char* kPath = "/data/settings.json";
constexpr int kVersion = 1;

bool ipv4_serialize(const SettingProviderSetting*, const void* value, DexiString* out) {
    const auto* address = static_cast<const WifiIpv4*>(value);
    char text[16];
    std::snprintf(text, sizeof text, "%hhu.%hhu.%hhu.%hhu", address->bytes[0], address->bytes[1], address->bytes[2],
                  address->bytes[3]);
    dexi_string_set_str(out, text);
    return true;
}

bool ipv4_deserialize(const SettingProviderSetting*, const char* text, void* value) {
    unsigned parts[4];
    // Fewer than four numbers fail: "10.0.0" yields three.
    if (std::sscanf(text, "%u.%u.%u.%u", &parts[0], &parts[1], &parts[2], &parts[3]) != 4) return false;
    WifiIpv4 address{};
    for (int i = 0; i < 4; i++) {
        // Parts are read wider than a byte so that 300 is refused here instead of being cut to 44.
        // The target is written only after all four passed, so a refused text leaves it as it was.
        if (parts[i] > 255) return false;
        address.bytes[i] = static_cast<uint8_t>(parts[i]);
    }
    *static_cast<WifiIpv4*>(value) = address;
    return true;
}

bool ipv6_serialize(const SettingProviderSetting*, const void*, DexiString* out) {
    dexi_string_set_str(out, "not implemented");
    return true;
}

// Reports success without touching the value, so the placeholder text does not count as a bad
// setting and the address stays zero.
bool ipv6_deserialize(const SettingProviderSetting*, const char*, void*) { return true; }

// The position is the enum value: index 2 is "wpa2" and WifiSecurityModeWpa2 is 2. A new mode must
// take the same place in both.
const char* const kSecurityNames[] = {"open", "wpa", "wpa2", "wep", "wpa_wpa2_mixed", "wpa3", "wpa3_transition",
                                      "unsupported"};
// Same rule: "static" is 0 and "dhcp" is 1, as in WifiIpManagement.
const char* const kManagementNames[] = {"static", "dhcp"};
const char* const kTypeNames[] = {"v4", "v6"};
constexpr uint8_t kSecurityDefault = WifiSecurityModeOpen;
constexpr uint8_t kManagementDefault = WifiIpManagementDynamic;
constexpr uint8_t kTypeDefault = WifiIpTypeV4;
constexpr WifiIpv4 kIpv4Default{};
constexpr WifiIpv6 kIpv6Default{};

// The sizes are those of the whole buffers, terminator included: 34 for a name of up to 32 bytes,
// 64 for a passphrase of up to 63.
const SettingProviderStringInterface kSsid{nullptr, "", kWifiSsidSize};
const SettingProviderStringInterface kPassphrase{nullptr, "", kWifiPassphraseSize};
const SettingProviderEnumInterface kSecurity{kSecurityNames, WifiSecurityModeMax, 1, &kSecurityDefault};
const SettingProviderEnumInterface kManagement{kManagementNames, 2, 1, &kManagementDefault};
const SettingProviderEnumInterface kType{kTypeNames, 2, 1, &kTypeDefault};
const SettingProviderCustomInterface kIpv4{nullptr, ipv4_serialize, ipv4_deserialize, &kIpv4Default, sizeof(WifiIpv4)};
const SettingProviderCustomInterface kIpv6{nullptr, ipv6_serialize, ipv6_deserialize, &kIpv6Default, sizeof(WifiIpv6)};

const SettingProviderSetting kCredentialsMembers[] = {
    {"ssid", &kSsid, nullptr, offsetof(WifiCredentials, ssid), SettingProviderSettingTypeString},
    {"passphrase", &kPassphrase, nullptr, offsetof(WifiCredentials, passphrase), SettingProviderSettingTypeString},
    {"security", &kSecurity, nullptr, offsetof(WifiCredentials, security_mode), SettingProviderSettingTypeEnum},
};
// The order here need not follow the struct, where the gateway stands before the mask: each entry
// carries its own offset, 0, 8 and 4.
const SettingProviderSetting kIpv4Members[] = {
    {"address", &kIpv4, nullptr, offsetof(WifiIpv4Settings, address), SettingProviderSettingTypeCustom},
    {"mask", &kIpv4, nullptr, offsetof(WifiIpv4Settings, mask), SettingProviderSettingTypeCustom},
    {"gateway", &kIpv4, nullptr, offsetof(WifiIpv4Settings, gateway), SettingProviderSettingTypeCustom},
};
const SettingProviderSetting kIpv6Members[] = {
    {"local", &kIpv6, nullptr, offsetof(WifiIpv6Settings, local), SettingProviderSettingTypeCustom},
    {"global", &kIpv6, nullptr, offsetof(WifiIpv6Settings, global), SettingProviderSettingTypeCustom},
    {"gateway", &kIpv6, nullptr, offsetof(WifiIpv6Settings, gateway), SettingProviderSettingTypeCustom},
};
// The trailing number is the length of the member table and must change with it.
const SettingProviderStructInterface kIpv4Interface{nullptr, kIpv4Members, 3};
const SettingProviderStructInterface kIpv6Interface{nullptr, kIpv6Members, 3};
const SettingProviderSetting kIpConfigMembers[] = {
    {"management", &kManagement, nullptr, offsetof(WifiIpConfig, mgmt), SettingProviderSettingTypeEnum},
    {"type", &kType, nullptr, offsetof(WifiIpConfig, type), SettingProviderSettingTypeEnum},
    {"ipv4", &kIpv4Interface, nullptr, offsetof(WifiIpConfig, ip4), SettingProviderSettingTypeStruct},
    {"ipv6", &kIpv6Interface, nullptr, offsetof(WifiIpConfig, ip6), SettingProviderSettingTypeStruct},
};
const SettingProviderStructInterface kCredentialsInterface{nullptr, kCredentialsMembers, 3};
const SettingProviderStructInterface kIpConfigInterface{nullptr, kIpConfigMembers, 4};
// Offsets add up along the tree: ip_config starts at 100 (99 bytes of credentials, aligned to 4),
// ip4 at 4 within it and the mask at 8 within that, so the mask lies at byte 112 of WifiSettings.
const SettingProviderSetting kMembers[] = {
    {"credentials", &kCredentialsInterface, nullptr, offsetof(WifiSettings, credentials),
     SettingProviderSettingTypeStruct},
    {"ip_config", &kIpConfigInterface, nullptr, offsetof(WifiSettings, ip_config), SettingProviderSettingTypeStruct},
};
const SettingProviderStructInterface kRootInterface{nullptr, kMembers, 2};
const SettingProviderSetting kRoot{nullptr, &kRootInterface, nullptr, 0, SettingProviderSettingTypeStruct};

}  // namespace

void wifi_settings_load(WifiSettings* settings) {
    dexi_check(settings);
    *settings = WifiSettings{};
    // Zeroed memory would mean a static configuration, as WifiIpManagementStatic is 0. The other
    // enums have their defaults at zero.
    settings->ip_config.mgmt = WifiIpManagementDynamic;
    SettingProvider* provider = setting_provider_alloc(kPath, kVersion, nullptr, 0);
    setting_provider_load(provider, &kRoot, settings);
    setting_provider_free(provider);
}

// The caller must look at the result: the service marks a network as saved only when this returns
// true.
bool wifi_settings_save(const WifiSettings* settings) {
    dexi_check(settings);
    SettingProvider* provider = setting_provider_alloc(kPath, kVersion, nullptr, 0);
    const bool saved = setting_provider_save(provider, &kRoot, settings);
    setting_provider_free(provider);
    return saved;
}

// Fills no struct; a copy loaded earlier keeps its old values.
bool wifi_settings_reset(void) {
    SettingProvider* provider = setting_provider_alloc(kPath, kVersion, nullptr, 0);
    const bool reset = setting_provider_reset(provider, &kRoot, nullptr);
    setting_provider_free(provider);
    return reset;
}
