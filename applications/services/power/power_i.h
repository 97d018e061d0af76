// Inside the power service: the instance, its messages, and the helpers its files share. Only the
// service thread touches the instance (insomnia excepted, which is atomic).
#pragma once

#include <atomic>
#include <cstdint>

#include "dexi/core/api_lock.h"
#include "dexi/core/event_loop.h"
#include "dexi/core/message_queue.h"
#include "dexi/core/semaphore.h"
#include "power/power.h"
#include "power/power_usb_pd.h"

enum PowerMessageType : uint8_t {
    PowerMessageTypeOff = 0,
    PowerMessageTypeReboot = 1,
    PowerMessageTypeGetInfo = 2,
    PowerMessageTypeIsUsbConnected = 3,
    PowerMessageTypeIsBatteryReady = 4,
    PowerMessageTypeChargeEnable = 5,
    PowerMessageTypeSetChargeCurrent = 6,
    PowerMessageTypePdGetInfo = 7,
    PowerMessageTypePdRequest = 8,
    PowerMessageTypeUsbPdUpdate = 9,
    PowerMessageTypeCount = 10,
};

struct PowerMessage {
    PowerMessageType type;
    DexiApiLock lock;  // null when the sender does not wait
    union {
        PowerRebootMode reboot_mode;
        struct {
            uint32_t voltage;
            uint32_t current;
        } pd_mode;
        PowerInfo* power_info;
        PowerPdInfo* pd_info;
        bool* param_bool;
        uint32_t* param_int;
    };
};

constexpr uint32_t kPowerMessageQueueDepth = 4;
constexpr uint32_t kPowerInputCurrentLimitDefaultMa = 500;
constexpr uint32_t kPowerChargeCurrentLimitMaxMa = 1500;
constexpr uint32_t kPowerChargeVoltageLimitMv = 4200;

struct PowerStateFlags {
    bool charger_alive;
    bool battery_ready;
    bool usb_connected;
    bool pd_initialized;
};

struct Power {
    DexiEventLoop* event_loop;
    DexiMessageQueue* message_queue;
    DexiSemaphore* gpio_semaphore;
    PowerUsbPd* usb_pd;
    DexiPubSub* event_pubsub;
    PowerStateFlags state;
    PowerInfo info;
    PowerPdInfo pd_info;
    uint32_t input_current_limit;
    uint32_t charger_current_limit;
    bool charger_enabled;
    PowerBatteryState battery_state;
    bool shipping_mode_wait;
    // Periodic reads that failed in a row; the charger counts as absent after a few.
    uint32_t charger_read_failures;
    std::atomic<uint32_t> insomnia;
    // A PD report that found the queue full; handled at the next message or tick.
    bool pending_pd_update;
    uint32_t pending_pd_voltage;
    uint32_t pending_pd_current;
};

// Percentage from the voltage, the battery current and whether the charger charges.
uint8_t power_get_battery_charge(uint32_t voltage_mv, int32_t current_ma, bool is_charging);
// The battery state after a reading; publishes the Stop and Start events of a change.
void power_process_battery_state(Power* power, uint32_t voltage_mv, bool charging);
const char* power_battery_state_name(PowerBatteryState state);
void power_publish(Power* power, PowerEventType type);
