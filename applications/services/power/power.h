// The power service ("PowerSrv", record "power"): drives the battery charger, samples battery
// and USB once a second, turns the battery voltage into a percentage and a Normal/Low/Critical
// state, announces changes on its event channel, negotiates USB Power Delivery, and is the only
// place that switches the device off or reboots it.
//
// Every call but power_get_pubsub, power_off and the insomnia calls posts a message to the
// service thread and waits until it was handled.
#pragma once

#include <cstddef>
#include <cstdint>

#include "drivers/bq25798.h"
#include "cli/pipe.h"
#include "dexi/core/pubsub.h"
#include "dexi/core/string.h"

#define RECORD_POWER "power"

constexpr size_t kPowerPdCapabilityMax = 7;

struct PowerInfo {
    bool is_charging;
    bool is_full_charged;
    bool charge_enabled;
    uint8_t charge;  // percent
    int32_t current_battery;  // mA, positive while charging
    uint32_t current_usb;     // mA
    float voltage_battery;    // mV, filtered
    float voltage_usb;        // mV
    float temperature_charger;  // degrees Celsius
    float temperature_battery;  // thermistor percent: power_get_temperature_battery_celsius
    uint32_t charge_ilim_usb;      // mA
    uint32_t charge_ilim_battery;  // mA
    struct {
        Bq25798ChargerStatus charger_status;
        Bq25798ChargerFault charger_fault;
    } debug;
};

struct PowerPdCapabilityEntry {
    uint32_t voltage_min;  // mV
    uint32_t voltage_max;  // mV
    uint32_t current_max;  // mA
    uint8_t pdo_id;        // 1-based position in the source's message
    bool is_fixed;
};

struct PowerPdInfo {
    uint8_t cap_number;
    uint8_t cc_line;  // 0 detached, 1 CC1, 2 CC2
    uint8_t cap_id;   // position of the capability in use, 0 none
    uint32_t voltage_set;  // mV
    uint32_t current_max;  // mA
    uint32_t passive_mode_current;  // mA, the Type-C current of the source's pull-up
    PowerPdCapabilityEntry cap[kPowerPdCapabilityMax];
};

enum PowerEventType : uint8_t {
    PowerEventBatteryNormalStart = 0,
    PowerEventBatteryNormalStop = 1,
    PowerEventBatteryLowStart = 2,
    PowerEventBatteryLowStop = 3,
    PowerEventBatteryCriticalStart = 4,
    PowerEventBatteryCriticalStop = 5,
    PowerEventBatteryNotPresent = 6,
    PowerEventBatteryPresent = 7,
    PowerEventChargingStateUpdate = 8,
    PowerEventChargeAmountUpdate = 9,
    PowerEventUsbConnectionStateUpdate = 10,
};

struct PowerEvent {
    PowerEventType type;
};
static_assert(sizeof(PowerEvent) == 1);

enum PowerRebootMode : uint8_t {
    PowerRebootHardware = 0,
    PowerRebootNormal = 1,
    PowerRebootNormalU5 = 2,
    PowerRebootNormal917 = 3,
    PowerRebootDfuU5 = 4,
    PowerRebootDfu917 = 5,
};

enum PowerBatteryState : uint8_t {
    PowerBatteryStateNormal = 0,
    PowerBatteryStateLow = 1,
    PowerBatteryStateCritical = 2,
};

typedef struct Power Power;

#ifdef __cplusplus
extern "C" {
#endif

// Service thread "PowerSrv".
int32_t power_srv_app(void* context);

DexiPubSub* power_get_pubsub(Power* power);
// False, and nothing happens, while USB power is present; otherwise the switch-off is queued.
bool power_off(Power* power);
// Returns only for the modes that leave the microcontroller running (the co-processor's).
void power_reboot(Power* power, PowerRebootMode mode);
bool power_is_usb_connected(Power* power);
bool power_is_battery_ready(Power* power);
void power_charge_enable(Power* power, bool enable);
// At most 1500 mA (more is a crash check).
void power_set_charge_current(Power* power, uint32_t current_ma);
void power_get_info(Power* power, PowerInfo* info);
void power_get_pd_info(Power* power, PowerPdInfo* info);
// Asks the PD sink for `voltage_mv` at the best current; ignored without a battery or before the
// sink started.
void power_set_pd_mode(Power* power, uint32_t voltage_mv);
// From the info's thermistor percent.
float power_get_temperature_battery_celsius(float percent);

// Insomnia: while held, the device must not go to sleep (applications hold it while they run).
// Any thread; counted.
void power_insomnia_enter(Power* power);
void power_insomnia_exit(Power* power);
bool power_is_insomniac(Power* power);

// The PD sink reports a new supply (queued to the service, never waits).
void power_on_usb_pd_update(Power* power, uint32_t voltage_mv, uint32_t current_ma);

// The "power" command.
void power_cli(PipeSide* pipe, DexiString* args, void* context);

#ifdef __cplusplus
}
#endif
