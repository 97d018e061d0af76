// The messages of intercom channel 1, as they travel: 100-byte requests from this side, 1016-byte
// responses and link reports from the co-processor. Little-endian, laid out byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wifi/wifi.h"

enum WifiRequestType : uint8_t {
    WifiRequestTypeInit = 0,
    WifiRequestTypeScan = 1,
    WifiRequestTypeConnect = 2,
    WifiRequestTypeDisconnect = 3,
    WifiRequestTypeBackendInfo = 4,  // only from the peer: an unsolicited link report
    WifiRequestTypeMax = 5,
};

enum WifiBackendState : uint8_t {
    WifiBackendStateDisconnected = 0,
    WifiBackendStateConnected = 1,
    WifiBackendStateReconnecting = 2,
};

constexpr size_t kWifiRequestSize = 100;
constexpr size_t kWifiResponseSize = 1016;
constexpr size_t kWifiResponseUnionOffset = 4;
constexpr size_t kWifiScanCountOffset = 1012;
constexpr size_t kWifiHardwareAddressSize = 6;

typedef struct {
    WifiBackendState state;
    uint8_t bssid[6];
    int32_t rssi;
    uint16_t channel;
} WifiBackendInfo;

// A response as read: only the part its type carries is filled.
typedef struct {
    WifiRequestType type;
    WifiStatus status;
    uint8_t hw_address[kWifiHardwareAddressSize];  // Init
    WifiScanResult scan_results[kWifiScanResultsMax];  // Scan: `count` of them, SSIDs terminated
    uint8_t count;
    WifiBackendInfo backend_info;  // link report
} WifiResponse;

#ifdef __cplusplus
extern "C" {
#endif

// The request of `type` (credentials only for Connect) into 100 bytes.
void wifi_request_write(WifiRequestType type, const WifiCredentials* credentials, uint8_t out[kWifiRequestSize]);
// False for a message that is no response: another size, a type or status beyond its table, a
// link report of an unknown state. A scan count above 28 reads as 28.
bool wifi_response_read(const uint8_t* data, size_t size, WifiResponse* response);

#ifdef __cplusplus
}
#endif
