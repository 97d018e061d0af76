// Inside the Wi-Fi service: its record, the request being served and the interface "WL".
// Everything here belongs to the thread "WifiSrv" except where a member says otherwise.
#pragma once

#include "dexi/core/event_flag.h"
#include "dexi/core/event_loop.h"
#include "dexi/core/message_queue.h"
#include "dexi/core/mutex.h"
#include "dexi/core/semaphore.h"
#include "intercom/intercom.h"
#include "lwip/netif.h"
#include "wifi/wifi.h"
#include "wifi/wifi_wire.h"

constexpr uint32_t kWifiResponseQueueSize = 3;
constexpr uint32_t kWifiDhcpTimeoutMs = 30000;
constexpr uint32_t kWifiDataSendLimitMs = 500;
constexpr uint16_t kWifiMtu = 1005;  // the largest intercom payload less the Ethernet header
// A failed automatic connection is tried again after 30 s, then after twice as long each time, up
// to 10 minutes, while a network is saved.
constexpr uint32_t kWifiRetryFirstMs = 30000;
constexpr uint32_t kWifiRetryMaxMs = 600000;

enum WifiEvent : uint32_t {
    WifiEventRequest = 1,   // api_message holds a request to serve
    WifiEventOverflow = 2,  // a message waits in an overflow slot of the receive callback
};

typedef struct {
    WifiCredentials credentials;
    WifiIpConfig ip_config;
} WifiConnectMessage;

typedef struct {
    WifiScanResult* data;
    uint8_t* count;
    uint8_t max_count;
} WifiScanMessage;

typedef struct {
    WifiRequestType request_type;
    WifiStatus* status;  // the caller's result, or none
    union {
        WifiConnectMessage connect_message;
        WifiScanMessage scan_message;
    };
    DexiEventFlag* lock;  // set when the request ends, or none for an internal request
    bool forget_on_success;  // a Disconnect the user asked for: the saved network goes with it
} WifiMessage;

// What the address wait is for: a Connect in flight, or the return of a lost access point.
enum class WifiDhcpWait : uint8_t { None, Connect, Reconnect };

struct Wifi {
    DexiEventLoop* event_loop;
    DexiMessageQueue* response_queue;
    DexiSemaphore* api_semaphore;  // held while a request is in flight
    DexiSemaphore* dhcp_semaphore;  // released (TCP/IP thread) once DHCP supplied an address
    DexiState* state;              // WifiInfo
    Intercom* intercom;
    IntercomChannel* intercom_ch_control;
    IntercomChannel* intercom_ch_data;
    struct netif netif;
    bool netif_added;  // written once before channel 2 opens; read by the receive thread
    WifiMessage api_message;
    bool request_in_flight;
    uint8_t request[kWifiRequestSize];
    WifiResponse* response;  // the response being handled

    // Messages the receive thread could not queue (it never waits): one response, and the latest
    // link report. Guarded by overflow_lock.
    DexiMutex* overflow_lock;
    bool overflow_response_waiting;
    uint8_t overflow_response[kWifiResponseSize];
    bool overflow_report_waiting;
    uint8_t overflow_report[kWifiResponseSize];

    WifiDhcpWait dhcp_wait;
    DexiEventLoopTimer* dhcp_timer;
    DexiEventLoopTimer* retry_timer;
    uint32_t retry_delay_ms;
    bool has_saved_network;  // written by the service thread only (start, save, forget); read by any
};

// ---- Interface "WL" (wifi_netif.cpp) ----
// After the Init answer: adds the interface (the default one) with the co-processor's MAC address
// and opens channel 2.
void wifi_netif_setup(Wifi* wifi, const uint8_t hw_address[6]);
// Static: applies the addresses, true. Dynamic: starts DHCP and returns true; dhcp_semaphore is
// released once an address is there.
bool wifi_netif_up(Wifi* wifi, const WifiIpConfig* ip_config);
void wifi_netif_down(Wifi* wifi);
// What the interface runs with now (V4; Dynamic when DHCP supplied the address).
void wifi_netif_get_config(Wifi* wifi, WifiIpConfig* ip_config);
