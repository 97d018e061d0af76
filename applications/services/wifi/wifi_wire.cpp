// Reading and writing the channel 1 messages byte by byte.
#include "wifi/wifi_wire.h"

#include <cstring>

#include "dexi/core/check.h"

namespace {

constexpr size_t kScanResultSize = sizeof(WifiScanResult);
constexpr size_t kBackendStateOffset = kWifiResponseUnionOffset;
constexpr size_t kBackendBssidOffset = kWifiResponseUnionOffset + 1;
constexpr size_t kBackendRssiOffset = kWifiResponseUnionOffset + 8;
constexpr size_t kBackendChannelOffset = kWifiResponseUnionOffset + 12;

uint32_t read_u32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

void read_scan_results(const uint8_t* data, WifiResponse* response) {
    response->count = data[kWifiScanCountOffset];
    if (response->count > kWifiScanResultsMax) response->count = kWifiScanResultsMax;
    for (uint8_t i = 0; i < response->count; i++) {
        const uint8_t* entry = data + kWifiResponseUnionOffset + i * kScanResultSize;
        WifiScanResult& result = response->scan_results[i];
        std::memcpy(result.ssid, entry, kWifiSsidSize);
        result.ssid[kWifiSsidSize - 1] = '\0';
        result.security_mode = static_cast<WifiSecurityMode>(entry[kWifiSsidSize]);
        if (result.security_mode >= WifiSecurityModeMax) result.security_mode = WifiSecurityModeUnsupported;
        result.rssi = entry[kWifiSsidSize + 1];
    }
}

}  // namespace

void wifi_request_write(WifiRequestType type, const WifiCredentials* credentials, uint8_t out[kWifiRequestSize]) {
    dexi_check(type < WifiRequestTypeBackendInfo);
    std::memset(out, 0, kWifiRequestSize);
    out[0] = type;
    if (type == WifiRequestTypeConnect) {
        dexi_check(credentials);
        std::memcpy(out + 1, credentials, sizeof(WifiCredentials));
    }
}

bool wifi_response_read(const uint8_t* data, size_t size, WifiResponse* response) {
    dexi_check(response);
    if (data == nullptr || size != kWifiResponseSize) return false;
    if (data[0] >= WifiRequestTypeMax || data[1] >= WifiStatusMax) return false;
    std::memset(response, 0, sizeof *response);
    response->type = static_cast<WifiRequestType>(data[0]);
    response->status = static_cast<WifiStatus>(data[1]);
    switch (response->type) {
        case WifiRequestTypeInit:
            std::memcpy(response->hw_address, data + kWifiResponseUnionOffset, kWifiHardwareAddressSize);
            break;
        case WifiRequestTypeScan:
            read_scan_results(data, response);
            break;
        case WifiRequestTypeBackendInfo: {
            WifiBackendInfo& info = response->backend_info;
            if (data[kBackendStateOffset] > WifiBackendStateReconnecting) return false;
            info.state = static_cast<WifiBackendState>(data[kBackendStateOffset]);
            std::memcpy(info.bssid, data + kBackendBssidOffset, sizeof info.bssid);
            info.rssi = static_cast<int32_t>(read_u32(data + kBackendRssiOffset));
            info.channel = static_cast<uint16_t>(data[kBackendChannelOffset] | data[kBackendChannelOffset + 1] << 8);
            break;
        }
        default:
            break;
    }
    return true;
}
