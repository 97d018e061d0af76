// The saved network: the credentials and IP configuration of the last network that worked, in the
// service's own "/data/settings.json" (for the thread "WifiSrv": /ext/apps_data/wifi/settings.json).
// The file is on the protected list, so the passphrase is sealed at rest with the board's key.
#pragma once

#include "wifi/wifi.h"

typedef struct {
    WifiCredentials credentials;
    WifiIpConfig ip_config;
} WifiSettings;

#ifdef __cplusplus
extern "C" {
#endif

// Defaults for whatever the file lacks or holds wrongly: no SSID, open, DHCP over IPv4.
void wifi_settings_load(WifiSettings* settings);
bool wifi_settings_save(const WifiSettings* settings);
// Forgets the saved network (the file holds the defaults afterwards).
bool wifi_settings_reset(void);

#ifdef __cplusplus
}
#endif
