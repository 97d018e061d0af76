// The connectivity entries of the settings table whose services are not in the image yet
// (Bluetooth, account, smart home): each has its menu entry and, opened, the settings frame with a screen
// saying that this firmware cannot set it up yet. Back returns to the menu on that entry.
#pragma once

#include <cstdint>

#ifdef __cplusplus
extern "C" {
#endif

int32_t connectivity_settings_ble_entry(void* argument);
int32_t connectivity_settings_account_entry(void* argument);
int32_t connectivity_settings_matter_entry(void* argument);

#ifdef __cplusplus
}
#endif
