// The BLE service ("BleSrv", record "ble"): drives the co-processor's Bluetooth stack over intercom
// channel 5, declares the device's five GATT services and keeps their values, and runs the HTTP
// repeater that carries a bonded phone's requests into the device's own web server.
//
// Every call but ble_get_pubsub and the UART calls is a command to the co-processor: it waits for
// the answer, at most kBleApiTimeoutMs, and answers false (logged) when none came in that time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dexi/core/pubsub.h"

#define RECORD_BLE "ble"

// The longest an API call waits for the co-processor's answer.
constexpr uint32_t kBleApiTimeoutMs = 3000;

enum BleServiceStatus : uint8_t {
    BleServiceStatusReset = 0,
    BleServiceStatusInitialization = 1,
    BleServiceStatusReady = 2,  // initialised, radio off
    BleServiceStatusAdvertising = 3,
    BleServiceStatusConnectable = 4,
    BleServiceStatusConnected = 5,
    BleServiceStatusError = 6,
    BleServiceStatusCount = 7,
};

constexpr size_t kBleRemoteAddressSize = 18;

// As it travels on the wire and on the status channel: 19 bytes.
struct BleState {
    BleServiceStatus status;
    char remote_device_address[kBleRemoteAddressSize];  // zero-terminated
};
static_assert(sizeof(BleState) == 19, "BleState is a 19-byte wire record");

enum BleUartChannel : uint8_t {
    BleUartChannelNordic = 0,
    BleUartChannelHM10 = 1,
};

// What the phone wrote into a characteristic (Rx, or the session counter).
typedef void (*BleUartDataCallback)(const uint8_t* data, size_t size, void* context);
// A value set with ble_uart_tx_data reached the phone.
typedef void (*BleUartTxDoneCallback)(void* context);

typedef struct Ble Ble;

#ifdef __cplusplus
extern "C" {
#endif

// Service thread "BleSrv".
int32_t ble_srv(void* context);

// GetStatus: fills `state` from the co-processor's answer.
bool ble_get_state(Ble* ble, BleState* state);
// Enable (radio on, advertising) and Disable. The setting "enabled" follows the last success.
bool ble_start(Ble* ble);
bool ble_stop(Ble* ble);
// ForgetPairing, only while the co-processor reports a status other than Reset and Error.
bool ble_forget(Ble* ble);
// Status changes, each message a BleState. Callbacks run in the BLE thread.
DexiPubSub* ble_get_pubsub(Ble* ble);

// The UART services: the channel's Tx value (at most its characteristic's size, 237 bytes on the
// Nordic service, 100 on the HM10 one) is sent to the phone.
void ble_uart_tx_data(Ble* ble, BleUartChannel channel, const uint8_t* data, size_t size);
// Callbacks run in the BLE thread.
void ble_uart_set_rx_callback(Ble* ble, BleUartChannel channel, BleUartDataCallback callback, void* context);
void ble_uart_set_tx_done_callback(Ble* ble, BleUartChannel channel, BleUartTxDoneCallback callback, void* context);
// The Nordic service's 32-bit counter "Uart Cnt": what the phone writes, and what the device sets.
void ble_uart_set_session_callback(Ble* ble, BleUartDataCallback callback, void* context);
void ble_uart_session_set_value(Ble* ble, uint32_t value);

#ifdef __cplusplus
}
#endif
