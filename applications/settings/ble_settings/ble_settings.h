// Bluetooth settings ("Ble settings", app id "ble_settings"): pairing mode for five minutes (the
// device's name shown, the status lights blinking blue), "Connected" once a phone pairs, and
// forgetting the paired phone (asked first).
#pragma once

#include <cstdint>

#ifdef __cplusplus
extern "C" {
#endif

int32_t ble_settings_entry(void* argument);

#ifdef __cplusplus
}
#endif
