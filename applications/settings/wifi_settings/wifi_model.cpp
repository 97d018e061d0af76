// The Wi-Fi model: a subscription to the service's WifiInfo and whether a network is saved. A
// saved network survives failures, so "not configured" means that none is saved, and a saved
// one that is down is "Offline", never "not configured".
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dexi/core/check.h"
#include "dexi/core/record.h"
#include "setting_provider/setting_provider.h"
#include "wifi_settings/wifi_settings.h"

// Reduces the Wi-Fi service's state to the three states the settings screens tell apart, and
// passes its change notices to one callback. The model holds the service record and a subscription
// from wifi_model_alloc to wifi_model_free. It keeps no copy of the network's data, so each getter
// asks the service again. The help address is read apart from this, from a settings file, and
// needs no model.
struct WifiModel {
    Wifi* wifi;
    DexiStateSub* subscription;
    WifiModelCallback callback;
    void* context;
};

namespace {

// The published data is ignored: the callback learns only that something changed and has to ask
// the getters. No callback is set at first, hence the test.
void on_info(const void*, void* context) {
    auto* model = static_cast<WifiModel*>(context);
    if (model->callback) model->callback(model->context);
}

WifiInfo info_of(WifiModel* model) {
    WifiInfo info{};
    wifi_get_info(model->wifi, &info);
    return info;
}

}  // namespace

// saved counts only for WifiStateDisconnected. Any state besides that and connected gives
// WifiModelStateDisconnected, even with nothing saved.
WifiModelState wifi_model_state_of(WifiState state, bool saved) {
    if (state == WifiStateConnected) return WifiModelStateConnected;
    if (state == WifiStateDisconnected && !saved) return WifiModelStateNotConfigured;
    return WifiModelStateDisconnected;
}

WifiModel* wifi_model_alloc(void) {
    // Zeroed memory matters here: the subscription starts before a callback can be set, and
    // on_info must find a null one until then.
    auto* model = static_cast<WifiModel*>(calloc(1, sizeof(WifiModel)));
    model->wifi = static_cast<Wifi*>(dexi_record_open(RECORD_WIFI));
    model->subscription = dexi_state_subscribe(wifi_get_state(model->wifi), on_info, model);
    return model;
}

void wifi_model_free(WifiModel* model) {
    dexi_check(model);
    // Ends the notices first, since on_info would otherwise be handed a freed model, and while the
    // service record is still open.
    dexi_state_unsubscribe(model->subscription);
    dexi_record_close(RECORD_WIFI);
    free(model);
}

void wifi_model_set_state_callback(WifiModel* model, WifiModelCallback callback, void* context) {
    model->context = context;
    model->callback = callback;
}

WifiModelState wifi_model_get_state(WifiModel* model) {
    const WifiState state = info_of(model).state;
    // The && skips the lookup of a saved network while connected, where the result would not
    // depend on it.
    return wifi_model_state_of(state, state != WifiStateConnected && wifi_has_saved_network(model->wifi));
}

void wifi_model_get_ssid(WifiModel* model, DexiString* ssid) {
    const WifiInfo info = info_of(model);
    char text[kWifiSsidSize];
    std::memcpy(text, info.ssid, sizeof(text));
    // Ends the text even if the name fills the whole field, at the cost of its last byte.
    text[sizeof(text) - 1] = '\0';
    dexi_string_set_str(ssid, text);
}

void wifi_model_get_ip(WifiModel* model, DexiString* ip) {
    const WifiInfo info = info_of(model);
    if (info.state != WifiStateConnected) {
        dexi_string_set_str(ip, "none");
    } else if (info.ip_config.type == WifiIpTypeV4) {
        const uint8_t* a = info.ip_config.ip4.address.bytes;
        dexi_string_printf(ip, "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
    } else {
        dexi_string_set_str(ip, "IP v6");
    }
}

void wifi_model_forget(WifiModel* model) {
    wifi_disconnect(model->wifi);
}

namespace {

struct WifiSettingsFile {
    char help_url[kWifiSettingsUrlSize];
};

const SettingProviderStringInterface kHelpUrl{nullptr, kWifiSettingsHelpUrlDefault, kWifiSettingsUrlSize};
// Ties the JSON key to the struct field by offset; the member count in kRootInterface must grow
// with this table.
const SettingProviderSetting kMembers[] = {
    {"help_url", &kHelpUrl, nullptr, offsetof(WifiSettingsFile, help_url), SettingProviderSettingTypeString},
};
const SettingProviderStructInterface kRootInterface{nullptr, kMembers, 1};
const SettingProviderSetting kRoot{nullptr, &kRootInterface, nullptr, 0, SettingProviderSettingTypeStruct};

}  // namespace

void wifi_settings_help_url(char url[kWifiSettingsUrlSize]) {
    WifiSettingsFile settings{};
    SettingProvider* provider = setting_provider_alloc("/data/settings.json", 1, nullptr, 0);
    setting_provider_load(provider, &kRoot, &settings);
    setting_provider_free(provider);
    // The address goes through "%s" because a percent sign in it would otherwise be read as a
    // format.
    std::snprintf(url, kWifiSettingsUrlSize, "%s", settings.help_url);
}
