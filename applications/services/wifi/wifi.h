// The Wi-Fi service "WifiSrv" (record "wifi"): which network the co-processor's radio joins, the
// device's interface "WL" on it, and the observable WifiInfo that the status bar, the settings,
// the HTTP API and the cloud link watch. The radio, association and security run on the
// co-processor (intercom channel 1); the Ethernet frames of "WL" travel on channel 2.
//
// Every call may be made from any thread. The blocking ones queue behind each other and return
// once the service has the answer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dexi/core/state.h"

#define RECORD_WIFI "wifi"

enum WifiState : uint8_t {
    WifiStateUnknown = 0,  // before the co-processor answered
    WifiStateDisconnected = 1,
    WifiStateConnected = 2,
    WifiStateConnecting = 3,
    WifiStateDisconnecting = 4,
    WifiStateReconnecting = 5,
    WifiStateMax = 6,
};

// The result of every request; WifiStatusMax also marks a result still pending.
enum WifiStatus : uint8_t {
    WifiStatusOk = 0,
    WifiStatusError = 1,
    WifiStatusTimeout = 2,
    WifiStatusAlreadyConnected = 3,
    WifiStatusAlreadyDisconnected = 4,
    WifiStatusScanNotPossible = 5,
    WifiStatusAccessPointNotFound = 6,
    WifiStatusAuthenticationFailed = 7,
    WifiStatusConfigurationFailed = 8,
    WifiStatusMax = 9,
};

enum WifiSecurityMode : uint8_t {
    WifiSecurityModeOpen = 0,
    WifiSecurityModeWpa = 1,
    WifiSecurityModeWpa2 = 2,
    WifiSecurityModeWep = 3,
    WifiSecurityModeWpaWpa2Mixed = 4,
    WifiSecurityModeWpa3 = 5,
    WifiSecurityModeWpa3Transition = 6,
    WifiSecurityModeUnsupported = 7,
    WifiSecurityModeMax = 8,
};

enum WifiIpManagement : uint8_t {
    WifiIpManagementStatic = 0,
    WifiIpManagementDynamic = 1,  // DHCP
};

enum WifiIpType : uint8_t {
    WifiIpTypeV4 = 0,
    WifiIpTypeV6 = 1,
};

// Four bytes in network order.
typedef union {
    uint8_t bytes[4];
    uint32_t word;
} WifiIpv4;

typedef struct {
    WifiIpv4 address;
    WifiIpv4 gateway;
    WifiIpv4 mask;
} WifiIpv4Settings;

typedef struct {
    uint8_t bytes[16];
} WifiIpv6;

typedef struct {
    WifiIpv6 local;
    WifiIpv6 global;
    WifiIpv6 gateway;
} WifiIpv6Settings;

// IPv6 is carried but never applied.
typedef struct {
    WifiIpManagement mgmt;
    WifiIpType type;
    uint8_t padding[2];
    WifiIpv4Settings ip4;
    WifiIpv6Settings ip6;
} WifiIpConfig;

constexpr size_t kWifiSsidSize = 34;        // zero-terminated; a network name has at most 32 bytes
constexpr size_t kWifiSsidLengthMax = 32;
constexpr size_t kWifiPassphraseSize = 64;  // zero-terminated
constexpr size_t kWifiPassphraseLengthMax = 63;

typedef struct __attribute__((packed)) {
    char ssid[kWifiSsidSize];
    char passphrase[kWifiPassphraseSize];
    WifiSecurityMode security_mode;
} WifiCredentials;

typedef struct {
    char ssid[kWifiSsidSize];
    WifiSecurityMode security_mode;
    uint8_t rssi;  // as the co-processor reports it
} WifiScanResult;

// The observable state. "Reset" info: all zero but rssi -99.
typedef struct {
    char ssid[kWifiSsidSize];
    uint8_t bssid[6];
    int32_t rssi;
    uint16_t channel;
    WifiSecurityMode security_mode;
    WifiIpConfig ip_config;
    WifiState state;
} WifiInfo;

static_assert(sizeof(WifiIpConfig) == 64, "WifiIpConfig layout");
static_assert(sizeof(WifiCredentials) == 99, "WifiCredentials layout");
static_assert(sizeof(WifiScanResult) == 36, "WifiScanResult layout");
static_assert(sizeof(WifiInfo) == 116, "WifiInfo layout");

// The most results one scan answer of the co-processor carries.
constexpr uint8_t kWifiScanResultsMax = 28;

typedef struct Wifi Wifi;

#ifdef __cplusplus
extern "C" {
#endif

// The service's thread body; never returns.
int32_t wifi_srv(void* context);

// The observable WifiInfo; subscribers are called at once and after every change.
DexiState* wifi_get_state(Wifi* wifi);
// Copies the current WifiInfo; always WifiStatusOk.
WifiStatus wifi_get_info(Wifi* wifi, WifiInfo* info);
// Blocks until the scan answer; writes at most `max_count` (non-zero) results and their number.
// Only while no network is joined (WifiStatusScanNotPossible otherwise).
WifiStatus wifi_scan(Wifi* wifi, WifiScanResult* results, uint8_t* count, uint8_t max_count);
// Blocks until the network is joined and the interface has its address, or the attempt failed.
// A success makes it the saved network, joined again at every start; a failure keeps the saved
// one as it was.
WifiStatus wifi_connect(Wifi* wifi, const WifiCredentials* credentials, const WifiIpConfig* ip_config);
// Blocks until the link is down; forgets the saved network.
WifiStatus wifi_disconnect(Wifi* wifi);
// Whether a network is saved (the one joined again at every start), whatever the link does now.
bool wifi_has_saved_network(Wifi* wifi);

#ifdef __cplusplus
}
#endif
