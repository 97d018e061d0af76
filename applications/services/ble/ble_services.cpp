// The five GATT services' own behaviour: Device Information from the board's property list, the
// Battery Service following the power service, the two UART pipes, and the Device Events mask.
// Operations run on the BLE thread; the publishers' callbacks only queue a run.
#include <atomic>
#include <cstring>

#include "ble/ble_i.h"
#include "dexi/core/check.h"
#include "dexi/core/log.h"
#include "dexi/core/record.h"
#include "dexi_hal/version.h"
#include "device_name/device_name.h"
#include "power/power.h"

namespace {

// ---- Device Information ------------------------------------------------------------------------

constexpr const char* kDeviceInfoKeys[] = {"u5_hardware_uid", "u5_firmware_target", "u5_firmware_commit"};

struct DeviceInfoFill {
    BleServiceObject* service;
};

void device_info_property(const char* key, const char* value, bool, void* context) {
    auto* fill = static_cast<DeviceInfoFill*>(context);
    for (uint8_t i = 0; i < 3; i++) {
        if (std::strcmp(key, kDeviceInfoKeys[i]) != 0) continue;
        const size_t size = std::min<size_t>(std::strlen(value), UINT8_MAX);
        ble_char_set_value(fill->service, i, reinterpret_cast<const uint8_t*>(value), size);
    }
}

bool device_info_init(Ble*, BleServiceObject* service) {
    if (service->chars[0].data != nullptr) return true;  // once
    DeviceInfoFill fill{service};
    dexi_hal_info_get(device_info_property, '_', &fill);
    return service->chars[0].data != nullptr && service->chars[1].data != nullptr && service->chars[2].data != nullptr;
}

// ---- Battery Service ---------------------------------------------------------------------------

struct BatteryContext {
    Ble* ble;
    Power* power;
    bool sent;
    uint8_t level;
    uint16_t state;
};

// The 16-bit power state of the Battery Status layout.
uint16_t battery_power_state(bool charging) {
    constexpr uint16_t kPresent = 1;
    const uint16_t wired = charging ? 1 : 0;
    const uint16_t charge_state = charging ? 1 : 2;  // charging, discharging
    constexpr uint16_t kLevelGood = 1;
    constexpr uint16_t kChargingType = 2;
    return static_cast<uint16_t>(kPresent | (wired << 1) | (charge_state << 5) | (kLevelGood << 7) | (kChargingType << 9));
}

void battery_event(const void*, void* context) {
    auto* battery = static_cast<BatteryContext*>(context);
    ble_service_enqueue(battery->ble, BleServiceIndexBattery);
}

bool battery_refresh(Ble*, BleServiceObject* service) {
    auto* battery = static_cast<BatteryContext*>(service->context);
    PowerInfo info{};
    power_get_info(battery->power, &info);
    const uint16_t state = battery_power_state(info.is_charging);
    if (!battery->sent || info.charge != battery->level) {
        ble_char_set_value(service, 0, &info.charge, 1);
        battery->level = info.charge;
    }
    if (!battery->sent || state != battery->state) {
        const uint8_t status[3] = {0, static_cast<uint8_t>(state), static_cast<uint8_t>(state >> 8)};
        ble_char_set_value(service, 1, status, sizeof status);
        battery->state = state;
    }
    battery->sent = true;
    return true;
}

bool battery_init(Ble* ble, BleServiceObject* service) {
    if (service->context == nullptr) {
        auto* battery = static_cast<BatteryContext*>(calloc(1, sizeof(BatteryContext)));
        battery->ble = ble;
        battery->power = static_cast<Power*>(dexi_record_open(RECORD_POWER));
        service->context = battery;
        dexi_pubsub_subscribe(power_get_pubsub(battery->power), battery_event, battery);
    }
    return battery_refresh(ble, service);
}

// ---- Device Events -----------------------------------------------------------------------------

constexpr uint32_t kBleServiceDeviceEventFlagBitNameChange = 1u << 0;
constexpr uint32_t kEventsConfirmMs = 500;

struct EventsContext {
    Ble* ble;
    std::atomic<uint32_t> shadow;
    std::atomic<bool> awaiting;  // a value is out and not yet confirmed
    uint32_t sent;
    DexiEventLoopTimer* timer;
};

void events_raise(EventsContext* events, uint32_t bits) {
    dexi_check((bits & ~kBleServiceDeviceEventFlagBitNameChange) == 0);
    events->shadow.fetch_or(bits);
    if (!events->awaiting.load()) ble_service_enqueue(events->ble, BleServiceIndexDeviceEvents);
}

void events_name_changed(const void*, void* context) {
    events_raise(static_cast<EventsContext*>(context), kBleServiceDeviceEventFlagBitNameChange);
}

void events_confirmed(void* context) {
    auto* events = static_cast<EventsContext*>(context);
    if (!events->awaiting.load()) return;
    dexi_event_loop_timer_stop(events->timer);
    events->sent = 0;
    events->awaiting.store(false);
    if (events->shadow.load() != 0) ble_service_enqueue(events->ble, BleServiceIndexDeviceEvents);
}

void events_timeout(void* context) {
    auto* events = static_cast<EventsContext*>(context);
    const uint32_t arrived = events->shadow.fetch_or(events->sent);
    events->sent = 0;
    events->awaiting.store(false);
    DEXI_LOG_W(kBleServiceTag, "Events restored");
    if (arrived != 0) ble_service_enqueue(events->ble, BleServiceIndexDeviceEvents);
}

bool events_init(Ble* ble, BleServiceObject* service) {
    if (service->context != nullptr) return true;
    auto* events = new (calloc(1, sizeof(EventsContext))) EventsContext{};
    events->ble = ble;
    events->timer = dexi_event_loop_timer_alloc(ble->event_loop, events_timeout, DexiEventLoopTimerTypeOnce, events);
    service->context = events;
    service->chars[0].tx_done_callback = events_confirmed;
    service->chars[0].tx_done_context = events;
    auto* device_name = static_cast<DeviceName*>(dexi_record_open(RECORD_DEVICE_NAME));
    dexi_pubsub_subscribe(device_name_get_pubsub(device_name), events_name_changed, events);
    return true;
}

bool events_run(Ble*, BleServiceObject* service) {
    auto* events = static_cast<EventsContext*>(service->context);
    if (events == nullptr || events->awaiting.load()) return true;
    const uint32_t bits = events->shadow.exchange(0);
    if (bits == 0) return true;
    const uint8_t value[4] = {static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8),
                              static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 24)};
    ble_char_set_value(service, 0, value, sizeof value);
    events->sent = bits;
    events->awaiting.store(true);
    dexi_event_loop_timer_start(events->timer, kEventsConfirmMs);
    return true;
}

// ---- UART services -----------------------------------------------------------------------------

constexpr uint8_t kUartRx = 0;
constexpr uint8_t kUartTx = 1;
constexpr uint8_t kUartCnt = 2;

BleServiceObject* uart_service(Ble* ble, BleUartChannel channel) {
    dexi_check(ble != nullptr);
    dexi_check(channel <= BleUartChannelHM10);
    return &ble->services[channel == BleUartChannelNordic ? BleServiceIndexNordicUart : BleServiceIndexHm10Uart];
}

}  // namespace

const BleServiceOperations kBleServiceOperations[BleServiceIndexCount] = {
    {device_info_init, nullptr},
    {battery_init, battery_refresh},
    {nullptr, nullptr},
    {nullptr, nullptr},
    {events_init, events_run},
};

void ble_uart_tx_data(Ble* ble, BleUartChannel channel, const uint8_t* data, size_t size) {
    BleServiceObject* service = uart_service(ble, channel);
    ble_char_set_value(service, kUartTx, data, size);
    ble_service_enqueue(ble, service->config->index);
}

void ble_uart_set_rx_callback(Ble* ble, BleUartChannel channel, BleUartDataCallback callback, void* context) {
    BleCharacteristicObject& rx = uart_service(ble, channel)->chars[kUartRx];
    rx.update_callback = callback;
    rx.update_context = context;
}

void ble_uart_set_tx_done_callback(Ble* ble, BleUartChannel channel, BleUartTxDoneCallback callback, void* context) {
    BleCharacteristicObject& tx = uart_service(ble, channel)->chars[kUartTx];
    tx.tx_done_callback = callback;
    tx.tx_done_context = context;
}

void ble_uart_set_session_callback(Ble* ble, BleUartDataCallback callback, void* context) {
    BleCharacteristicObject& counter = uart_service(ble, BleUartChannelNordic)->chars[kUartCnt];
    counter.update_callback = callback;
    counter.update_context = context;
}

void ble_uart_session_set_value(Ble* ble, uint32_t value) {
    BleServiceObject* service = uart_service(ble, BleUartChannelNordic);
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    ble_char_set_value(service, kUartCnt, bytes, sizeof bytes);
    ble_service_enqueue(ble, BleServiceIndexNordicUart);
}
