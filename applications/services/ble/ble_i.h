// Inside the BLE service: the record, the GATT service objects, the command slot, and the calls
// between the service's files. Everything here runs on "BleSrv" unless its comment says otherwise.
#pragma once

#include <atomic>

#include "ble/ble.h"
#include "ble/ble_frame.h"
#include "dexi/core/event_flag.h"
#include "dexi/core/event_loop.h"
#include "dexi/core/message_queue.h"
#include "dexi/core/mutex.h"
#include "dexi/core/semaphore.h"
#include "dexi/core/thread.h"
#include "intercom/intercom.h"

constexpr const char* kBleCommandTag = "BLE_U5";
constexpr const char* kBleTag = "BLE";
constexpr const char* kBleServiceTag = "BleServiceBase";

// System frames from the peer wait in a queue a few deep instead of one mailbox, so an answer is
// not lost while the thread handles the one before.
constexpr uint32_t kBleSystemFrameQueueDepth = 4;
constexpr size_t kBleSystemDataMax = 32;
constexpr uint32_t kBleServiceQueueDepth = 5;
constexpr uint32_t kBleEnqueueTimeoutMs = 100;
constexpr uint32_t kBleFrameLockTimeoutMs = 500;
constexpr uint32_t kBleLockTimeoutMs = 100;
constexpr size_t kBleServiceFrameMax = 499;
constexpr size_t kBleDeviceNameMax = 32;

enum BleEventType : uint32_t {
    BleEventTypeInitOnStart = 1,
    BleEventTypeEnableOnStart = 2,
    BleEventTypeIncomingMessage = 4,
    BleEventTypeFrameReceived = 8,
    BleEventTypeDeviceNameChanged = 16,
};

constexpr uint32_t kBleApiDoneBit = 1;

struct BleSystemFrame {
    BleIntercomFrameHeader header;
    uint8_t data[kBleSystemDataMax];
};

struct BleCharacteristicObject {
    bool modified;
    uint8_t max_data_size;
    uint8_t data_size;
    uint8_t* data;  // max_data_size bytes, or null until the first value of a size-0 characteristic
    BleUartDataCallback update_callback;
    void* update_context;
    BleUartTxDoneCallback tx_done_callback;
    void* tx_done_context;
    const BleCharacteristicDescriptor* config;
};

struct Ble;
struct BleServiceObject;

struct BleServiceOperations {
    bool (*init)(Ble* ble, BleServiceObject* service);
    bool (*run)(Ble* ble, BleServiceObject* service);
};

struct BleServiceObject {
    bool ready;
    const BleServiceDescriptor* config;
    const BleServiceOperations* operations;
    BleCharacteristicObject chars[kBleCharacteristicsMax];
    DexiMutex* service_lock;   // values of the characteristics (set from other threads too)
    DexiSemaphore* frame_lock;  // the one input frame buffer, taken by the receive thread
    bool frame_pending;
    uint8_t frame[kBleServiceFrameMax];
    size_t frame_size;
    std::atomic<bool> run_queued;
    char error[96];
    void* context;
};

// The command in hand: an API caller's or one the service invoked itself.
struct BleCommand {
    uint8_t command;
    bool result;
    uint8_t data[kBleSystemDataMax];
    size_t data_size;
};

struct BleHttpRepeater;

struct Ble {
    BleServiceStatus status;
    DexiMutex* ble_lock;
    DexiMessageQueue* system_frames;
    DexiMessageQueue* message_queue;  // indices of services to process
    DexiEventLoop* event_loop;
    IntercomChannel* intercom_ch;
    BleServiceObject services[BleServiceIndexCount];
    char remote_device_address[kBleRemoteAddressSize];
    DexiPubSub* on_status_change;
    DexiEventFlag* current_command_api_lock;
    DexiMutex* current_command_lock;
    BleCommand current_command;
    std::atomic<uint8_t> in_flight;  // the command whose answer is awaited, or BleCommandUnknown
    bool command_internal;            // the command in hand has no API caller
    DexiEventLoopTimer* internal_command_timer;
    void (*post_process)(Ble* ble);
    bool enabled_setting;
    bool name_subscribed;
    BleHttpRepeater* repeater;
    DexiEventLoopTimer* events_timer;
    DexiThreadId thread_id;  // "BleSrv"
};

// ---- ble_srv.cpp ----
// Sends a frame on channel 5; false (logged) when the link took less than all of it.
bool ble_send_frame(Ble* ble, const BleIntercomFrameHeader& header, const uint8_t* data, size_t size);
void ble_publish_state(Ble* ble, BleServiceStatus status, const char* address);
void ble_set_error(Ble* ble);
// Releases a waiting API caller with `result`.
void ble_release_api(Ble* ble, bool result);

// ---- ble_service_base.cpp ----
void ble_services_alloc(Ble* ble);
// The receive thread: a Service frame for `service`.
void ble_service_receive(Ble* ble, const BleFrameView& frame, const uint8_t* raw, size_t size);
// Queues `service` for processing (a run when no input frame waits); any thread.
void ble_service_enqueue(Ble* ble, BleServiceIndex service);
// Marks the service's Init as pending and queues it.
void ble_service_queue_init(Ble* ble, BleServiceIndex service);
void ble_service_process(Ble* ble, BleServiceIndex service);
// Sets a characteristic's value (any thread, under the service lock) and marks it modified.
void ble_char_set_value(BleServiceObject* service, uint8_t index, const uint8_t* data, size_t size);

// ---- ble_services.cpp ----
extern const BleServiceOperations kBleServiceOperations[BleServiceIndexCount];

// ---- ble_settings.cpp ----
bool ble_settings_load_enabled();
void ble_settings_save_enabled(bool enabled);

// ---- ble_http.cpp ----
BleHttpRepeater* ble_http_repeater_alloc(Ble* ble);
void ble_http_repeater_start(BleHttpRepeater* repeater);
void ble_http_repeater_stop(BleHttpRepeater* repeater);
