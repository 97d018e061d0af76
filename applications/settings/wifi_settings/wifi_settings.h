// Wi-Fi settings ("Wifi settings", app id "wifi_settings"): the network the device is on (or
// "Offline" while a saved one is down), its address, and forgetting it; with no network saved, how
// to connect one (from a computer or the phone application), with a QR code of the help page.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dexi/core/string.h"
#include "wifi/wifi.h"

enum WifiModelState : uint8_t {
    WifiModelStateNotConfigured = 0,  // no network saved
    WifiModelStateDisconnected = 1,   // a saved network that is down (or being joined)
    WifiModelStateConnected = 2,
};

// The address of the help page on connecting Wi-Fi, a setting of the application
// ("/ext/apps_data/wifi_settings/settings.json", "help_url").
constexpr size_t kWifiSettingsUrlSize = 128;
constexpr const char* kWifiSettingsHelpUrlDefault = "https://help.orvex.test/wifi";

typedef struct WifiModel WifiModel;
typedef void (*WifiModelCallback)(void* context);

#ifdef __cplusplus
extern "C" {
#endif

int32_t wifi_settings_entry(void* argument);

// The model follows the Wi-Fi service's state; the callback runs in the publisher's thread.
WifiModel* wifi_model_alloc(void);
void wifi_model_free(WifiModel* model);
void wifi_model_set_state_callback(WifiModel* model, WifiModelCallback callback, void* context);
WifiModelState wifi_model_get_state(WifiModel* model);
void wifi_model_get_ssid(WifiModel* model, DexiString* ssid);
// "a.b.c.d", "IP v6", or "none" when not connected.
void wifi_model_get_ip(WifiModel* model, DexiString* ip);
// Disconnects and forgets the saved network (blocks until the link is down).
void wifi_model_forget(WifiModel* model);

// From the model's figures: what the settings call the state.
WifiModelState wifi_model_state_of(WifiState state, bool saved);

void wifi_settings_help_url(char url[kWifiSettingsUrlSize]);

#ifdef __cplusplus
}
#endif
