// The status bar service ("StatusBarSrv", record "status_bar"): a column of state icons at the
// right edge of the back display (Bluetooth, Wi-Fi, sound, USB) with the battery and its charge
// at the bottom. It follows the power, audio, Wi-Fi and Bluetooth services by their channels and
// changes its widgets only in its own thread.
#pragma once

#include <cstdint>

#define RECORD_STATUS_BAR "status_bar"
#define STATUS_BAR_IMAGES "/ext/apps_assets/status_bar/images/"

enum WifiStatusIndicatorState : uint8_t {
    WifiStatusIndicatorStateUnknown = 0,
    WifiStatusIndicatorStateDisconnected = 1,
    WifiStatusIndicatorStateConnecting = 2,
    WifiStatusIndicatorStateConnected = 3,
};

enum BleStatusIndicatorState : uint8_t {
    BleStatusIndicatorStateUnknown = 0,
    BleStatusIndicatorStateDisconnected = 1,
    BleStatusIndicatorStateConnectable = 2,
    BleStatusIndicatorStateConnected = 3,
};

#ifdef __cplusplus
extern "C" {
#endif

// Service thread "StatusBarSrv".
int32_t status_bar_srv(void* context);

#ifdef __cplusplus
}
#endif
