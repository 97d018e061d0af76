// The power service thread: start-up, the one-second update, the charger interrupt, the message
// handlers, switch-off and reboots, and the supply reports of the PD sink. Everything runs in the
// service thread; I2C bus 1 is taken around every charger access.
#include <cstdlib>
#include <cstring>

#include "drivers/bq25798.h"
#include "dexi/core/check.h"
#include "dexi/core/kernel.h"
#include "dexi/core/log.h"
#include "dexi/core/record.h"
#include "dexi_hal/charger_int.h"
#include "dexi_hal/cortex.h"
#include "dexi_hal/nvm.h"
#include "dexi_hal/power_917.h"
#include "power/power_i.h"
#include "storage/storage.h"
#include "toolbox/dsp.h"

namespace {

constexpr const char* kTag = "Power";
constexpr uint32_t kUpdatePeriodMs = 1000;
// Compared with the stored filtered voltage, not the new reading: below this the stored value is
// no real battery level (0 after start-up), so the next reading replaces it at once and the filter
// does not climb from zero.
constexpr float kFilterFreshBelowMv = 2500.0f;
constexpr float kFilterAlpha = 0.9f;
constexpr uint32_t kHardwareResetWaitMs = 100;
constexpr uint32_t kSwitchOffWaitMs = 100;
// Millivolts, matched exactly against what the PD sink reports: a supply at 5000 leads to a
// request for 9000.
constexpr uint32_t kPd9VMv = 9000;
constexpr uint32_t kPd5VMv = 5000;
// Failed periodic reads in a row after which the charger counts as absent.
constexpr uint32_t kChargerAbsentAfterFailures = 5;

struct FlagText {
    uint32_t flag;
    const char* text;
};

// An interrupt can carry several flags at once, so power_on_interrupt tests each entry and logs
// the matches in this order. The table serves the log alone; the reaction to a flag is coded in
// the handler.
constexpr FlagText kFlagTexts[] = {
    {Bq25798ChargerFlagVbusPresent, "\tVbus present"},
    {Bq25798ChargerFlagAC1Present, "\tAC1 present"},
    {Bq25798ChargerFlagAC2Present, "\tAC2 present"},
    {Bq25798ChargerFlagPowerGood, "\tPower good"},
    {Bq25798ChargerFlagPoorSrc, "\tPoor source"},
    {Bq25798ChargerFlagWd, "\tWatchdog"},
    {Bq25798ChargerFlagVindpmVotg, "\tVindpm Votg"},
    {Bq25798ChargerFlagIindpmIotg, "\tIindpm Iotg"},
    {Bq25798ChargerFlagBC12Done, "\tBC1.2 done"},
    {Bq25798ChargerFlagVbatPresent, "\tVbat present"},
    {Bq25798ChargerFlagThermReg, "\tThermal regulation"},
    {Bq25798ChargerFlagVbusStatus, "\tVbus status"},
    {Bq25798ChargerFlagICOStatus, "\tICO status"},
    {Bq25798ChargerFlagChargeStatus, "\tCharge status"},
    {Bq25798ChargerFlagTopOffTmr, "\tTop off timer"},
    {Bq25798ChargerFlagPreChgTmr, "\tPre charge timer"},
    {Bq25798ChargerFlagTrickleChgTmr, "\tTrickle charge timer"},
    {Bq25798ChargerFlagFastChgTmr, "\tFast charge timer"},
    {Bq25798ChargerFlagVsysMinReg, "\tVsys min regulation"},
    {Bq25798ChargerFlagAdcDone, "\tADC done"},
    {Bq25798ChargerFlagDpDmDone, "\tDP DM done"},
    {Bq25798ChargerFlagTsHot, "\tThermal shutdown"},
    {Bq25798ChargerFlagTsWarm, "\tThermal warm"},
    {Bq25798ChargerFlagTsCool, "\tThermal cool"},
    {Bq25798ChargerFlagTsCold, "\tThermal cold"},
    {Bq25798ChargerFlagVbatOtgLow, "\tVbat OTG low"},
};

// The bus for one sequence of charger accesses.
class ChargerBus {
public:
    // Holds the bus from construction to the end of the scope, early returns included. The helpers
    // that need the bus while a caller already holds it take it as a parameter and do not
    // construct a second ChargerBus.
    ChargerBus() : bus_(dexi_hal_i2c_acquire(DexiHalI2cBusInternal)) {}
    ~ChargerBus() { dexi_hal_i2c_release(bus_); }
    // A copy would release the same bus a second time in its destructor.
    ChargerBus(const ChargerBus&) = delete;
    ChargerBus& operator=(const ChargerBus&) = delete;
    DexiHalI2cBus* get() const { return bus_; }

private:
    DexiHalI2cBus* bus_;
};

// Termination is left out: a battery that has finished charging counts as full, not as charging.
bool is_charging_state(uint8_t chg_stat) {
    return chg_stat == Bq25798ChargerStatusChargeStatTrickle || chg_stat == Bq25798ChargerStatusChargeStatPre ||
           chg_stat == Bq25798ChargerStatusChargeStatFast || chg_stat == Bq25798ChargerStatusChargeStatTaper ||
           chg_stat == Bq25798ChargerStatusChargeStatTopOff;
}

// Differs from is_charging_state at both ends: trickle and pre-charge do not start the PD sink,
// while termination does, so plugging in with a full battery still starts it.
bool starts_usb_pd(uint8_t chg_stat) {
    return chg_stat == Bq25798ChargerStatusChargeStatFast || chg_stat == Bq25798ChargerStatusChargeStatTaper ||
           chg_stat == Bq25798ChargerStatusChargeStatTopOff || chg_stat == Bq25798ChargerStatusChargeStatTermination;
}

void storage_shutdown() {
    // Without a storage service (a bare test image) there is nothing to flush.
    if (!dexi_record_exists(RECORD_STORAGE)) return;
    auto* storage = static_cast<Storage*>(dexi_record_open(RECORD_STORAGE));
    storage_common_shutdown(storage);
    dexi_record_close(RECORD_STORAGE);
}

// Storage is shut down before the charger gets the command, since power may vanish right after it.
// When the switch-off works this function never returns; returning is the failure case, and
// callers carry on from there.
void power_handle_shutdown(Power* power) {
    storage_shutdown();
    bool switched = false;
    {
        // The inner scope gives the bus back before the delay below, so it is not held for those
        // 100 ms.
        ChargerBus bus;
        switched = bq25798_power_switch(bus.get(), Bq25798PowerOff);
    }
    // The charger cuts the power while no adapter supplies the system; still running a moment
    // later means it did not.
    dexi_delay_ms(kSwitchOffWaitMs);
    dexi_log_print_format(DexiLogLevelError, kTag, switched ? "Switch-off ignored while USB power is present"
                                                            : "Switch-off failed: the charger did not answer");
    (void)power;
}

void power_handle_reboot(Power* power, PowerRebootMode mode) {
    (void)power;
    // Every mode that stops this microcontroller shuts storage down first; the two that only reset
    // the 917 leave storage running and return to the service loop. The cases without a return
    // rely on their last call not coming back, so a step added after it would not run.
    switch (mode) {
    case PowerRebootHardware: {
        storage_shutdown();
        {
            ChargerBus bus;
            bq25798_power_switch(bus.get(), Bq25798PowerReset);
        }
        // The charger needs a moment to drop the supply. Code still running after 100 ms means the
        // reset did not happen, and the crash keeps the service from going on with storage already
        // shut down.
        dexi_delay_ms(kHardwareResetWaitMs);
        dexi_crash("Should never happen");
    }
    case PowerRebootNormal:
        dexi_hal_power_reset_917(false);
        storage_shutdown();
        dexi_hal_cortex_system_reset();
    case PowerRebootNormalU5:
        storage_shutdown();
        dexi_hal_cortex_system_reset();
    case PowerRebootNormal917:
        dexi_hal_power_reset_917(false);
        return;
    case PowerRebootDfuU5:
        storage_shutdown();
        dexi_hal_deinit_early();
        dexi_hal_cortex_jump(DexiHalCortexJumpDFU);
    case PowerRebootDfu917:
        dexi_hal_power_reset_917(true);
        return;
    }
    // Reached only by a value outside the enumeration, such as 6.
    dexi_crash("Unknown reboot mode");
}

// Runs for each supply the PD sink reports, whether it came through the queue or was kept as
// pending. It copies the sink's view into pd_info, may ask for a higher voltage, and sets the
// charger's input limit to what the source now grants.
void power_handle_pd_update(Power* power, uint32_t voltage_mv, uint32_t current_ma) {
    dexi_log_print_format(DexiLogLevelInfo, kTag, "USB PD Mode: %.3fV %.3fA", voltage_mv / 1000.0, current_ma / 1000.0);
    PowerUsbPdCapability caps;
    power_usb_pd_get_capabilities(power->usb_pd, &caps);
    dexi_log_print_format(DexiLogLevelInfo, kTag, "PD Capabilities: %u (default %.3fA)", caps.cap_number,
                          caps.passive_mode_current / 1000.0);
    for (uint8_t i = 0; i < caps.cap_number; i++) {
        const PowerPdCapabilityEntry& cap = caps.cap[i];
        if (cap.is_fixed) {
            dexi_log_print_format(DexiLogLevelInfo, kTag, "[%u] fixed %.3fV %.3fA", cap.pdo_id, cap.voltage_max / 1000.0,
                                  cap.current_max / 1000.0);
        } else {
            dexi_log_print_format(DexiLogLevelInfo, kTag, "[%u] PPS %.3f-%.3fV %.3fA", cap.pdo_id,
                                  cap.voltage_min / 1000.0, cap.voltage_max / 1000.0, cap.current_max / 1000.0);
        }
    }
    PowerPdInfo& info = power->pd_info;
    info.voltage_set = voltage_mv;
    info.current_max = current_ma;
    info.cc_line = caps.cc_line;
    info.cap_id = caps.cap_id_current;
    info.passive_mode_current = caps.passive_mode_current;
    info.cap_number = caps.cap_number;
    // Copies the whole array, so caps.cap must be at least as large as info.cap. Readers go by
    // cap_number; entries past it mean nothing.
    std::memcpy(info.cap, caps.cap, sizeof(info.cap));

    // Step up from the first 5 V contract when the source offers more than one capability. A
    // report of 5000 mV with three capabilities asks for 9000 mV; if the source grants it, a new
    // report arrives with 9000, which no longer matches, so the exchange ends there.
    if (voltage_mv == kPd5VMv && caps.cap_number > 1 && power_usb_pd_is_started(power->usb_pd)) {
        power_usb_pd_request_power(power->usb_pd, kPd9VMv, 0);
    }
    // The charger's input limit register holds at most 3300 mA.
    power->input_current_limit = current_ma > 3300 ? 3300 : current_ma;
    // The limit for the present contract is written even when 9 V was just requested, because the
    // new supply counts only once it is reported. A report of 5000 mA is stored and written as
    // 3300. The stored value is what later re-attachments and reconfigurations apply again.
    ChargerBus bus;
    bq25798_set_input_current_limit(bus.get(), power->input_current_limit);
}

// The charger answered again after counting as absent: it may have lost its settings.
void power_reconfigure_charger(Power* power, DexiHalI2cBus* bus) {
    // No answer leaves charger_alive false and the failure count where it was, so the next
    // periodic read comes back here.
    if (!bq25798_init(bus)) return;
    // The reset has to come before the settings, or it would undo them. Everything after it is
    // written from the values kept in the instance, so changes requested while the charger was
    // absent take effect now.
    bq25798_reset(bus);
    bq25798_set_cfg(bus);
    bq25798_set_charge_current_limit(bus, power->charger_current_limit);
    bq25798_set_charge_voltage_limit(bus, kPowerChargeVoltageLimitMv);
    bq25798_set_input_current_limit(bus, power->input_current_limit);
    bq25798_charge_enable(bus, power->charger_enabled);
    power->state.charger_alive = true;
    power->charger_read_failures = 0;
    dexi_log_print_format(DexiLogLevelInfo, kTag, "Charger is ready");
}

// A failed read is counted and logged, never fatal: the device keeps running on whatever powers it.
bool power_read_charger(Power* power, Bq25798AdcValues* adc) {
    ChargerBus bus;
    // Both ways of becoming absent, five failed reads or no answer at start-up, leave the count at
    // 5, which opens this branch. While it stays open each read makes one attempt to revive the
    // charger and neither counts nor logs further failures.
    if (!power->state.charger_alive && power->charger_read_failures >= kChargerAbsentAfterFailures) {
        power_reconfigure_charger(power, bus.get());
        if (!power->state.charger_alive) return false;
    }
    // Stops at the first failing access, so after a failure the debug status may be new while the
    // fault is old. The ADC values are usable only when the function returns true.
    const bool ok = bq25798_get_charger_status(bus.get(), &power->info.debug.charger_status) &&
                    bq25798_get_charger_fault(bus.get(), &power->info.debug.charger_fault) &&
                    bq25798_get_adc_values(bus.get(), adc);
    if (ok) {
        power->charger_read_failures = 0;
        return true;
    }
    power->charger_read_failures++;
    // Logged for the first failure of a run only; a charger that stays silent gives one line here
    // and one at the fifth failure, not one a second.
    if (power->charger_read_failures == 1) {
        dexi_log_print_format(DexiLogLevelError, kTag, "Charger read failed");
    }
    if (power->charger_read_failures == kChargerAbsentAfterFailures) {
        power->state.charger_alive = false;
        dexi_log_print_format(DexiLogLevelError, kTag, "Charger is absent");
    }
    return false;
}

// Publishes on a change only. The flag is stored before the event goes out, and a repeated reading
// with the same presence does nothing.
void power_update_battery_presence(Power* power, bool present) {
    if (!power->state.battery_ready && present) {
        power->state.battery_ready = true;
        power_publish(power, PowerEventBatteryPresent);
        dexi_log_print_format(DexiLogLevelInfo, kTag, "Battery is ready");
    } else if (power->state.battery_ready && !present) {
        power->state.battery_ready = false;
        power_publish(power, PowerEventBatteryNotPresent);
        dexi_log_print_format(DexiLogLevelInfo, kTag, "Battery is not present");
    }
}

void power_copy_measurements(PowerInfo* info, const Bq25798AdcValues& adc) {
    info->current_battery = adc.bat_i;
    info->current_usb = adc.usb_i;
    info->voltage_usb = adc.usb_v;
    info->temperature_charger = adc.temp_charger;
    info->temperature_battery = adc.temp_bat_pct;
}

// The flag drops before the report is handled, so a report is handled once, and a flag set again
// in the meantime is not wiped out.
void power_take_pending_pd_update(Power* power) {
    if (!power->pending_pd_update) return;
    power->pending_pd_update = false;
    power_handle_pd_update(power, power->pending_pd_voltage, power->pending_pd_current);
}

// The event loop's tick. It runs in the same thread as the message handlers, so a caller of
// power_get_info sees the info either before or after an update, never halfway through.
void power_update_info(void* context) {
    auto* power = static_cast<Power*>(context);
    power_take_pending_pd_update(power);
    Bq25798AdcValues adc{};
    // After a failed read the info keeps its last good values, and neither events nor state
    // changes come from this tick.
    if (!power_read_charger(power, &adc)) return;
    const Bq25798ChargerStatus& status = power->info.debug.charger_status;
    PowerInfo& info = power->info;

    // Needs the fresh status just read, and comes after power_read_charger has released the bus,
    // which the shutdown takes itself. The wait flag stays set, so if the device is still running
    // the next update tries again.
    if (power->shipping_mode_wait && !status.vbus_present) {
        dexi_log_print_format(DexiLogLevelInfo, kTag, "Entering shipping mode...");
        power_handle_shutdown(power);
    }
    power_update_battery_presence(power, status.vbat_present_stat);
    power->state.usb_connected = status.vbus_present;

    if (info.voltage_battery < kFilterFreshBelowMv) {
        info.voltage_battery = adc.bat_v;
    } else {
        info.voltage_battery = dsp_low_pass(adc.bat_v, info.voltage_battery, kFilterAlpha);
    }
    const bool charging = is_charging_state(status.chg_stat);
    // Stored before publishing. The full flag, the measurements and the percentage still hold the
    // previous update's values when this event goes out.
    if (charging != info.is_charging) {
        info.is_charging = charging;
        power_publish(power, PowerEventChargingStateUpdate);
    }
    const bool full = status.chg_stat == Bq25798ChargerStatusChargeStatTermination;
    const bool full_changed = full != info.is_full_charged;
    info.is_full_charged = full;
    power_copy_measurements(&info, adc);

    // One percentage, from the filtered voltage: the event fires when the shown value changes, and
    // a full battery shows 100 whatever the percentage, so reaching or leaving that state changes
    // it too (the cable going leaves it with the percentage as it was).
    const uint32_t filtered_mv = static_cast<uint32_t>(info.voltage_battery);
    const uint8_t charge = power_get_battery_charge(filtered_mv, adc.bat_i, charging);
    if (charge != info.charge || full_changed) {
        info.charge = charge;
        power_publish(power, PowerEventChargeAmountUpdate);
    }
    // These three are the service's own settings, not values read back from the charger.
    info.charge_ilim_usb = power->input_current_limit;
    info.charge_ilim_battery = power->charger_current_limit;
    info.charge_enabled = power->charger_enabled;

    // Happens once per run: the flag is not cleared when the cable goes, so the sink is started a
    // single time. It also opens handle_pd_request, which ignores requests until then.
    if (starts_usb_pd(status.chg_stat) && !power->state.pd_initialized) {
        dexi_log_print_format(DexiLogLevelInfo, kTag, "Initializing USB PD");
        power->state.pd_initialized = true;
        power_usb_pd_start(power->usb_pd);
    }
    // Works on the same filtered voltage as the percentage, so one noisy sample does not reach the
    // battery state directly unless the filter was just restarted.
    power_process_battery_state(power, filtered_mv, charging);
}

// Measurements before the record exists, so that the first caller sees real values rather than
// zeros. Nothing is published: subscribers hear the first changes at the first periodic update.
void power_take_first_reading(Power* power) {
    Bq25798AdcValues adc{};
    if (!power_read_charger(power, &adc)) return;
    PowerInfo& info = power->info;
    // Taken unfiltered as the filter's starting point; from the next tick on, readings are
    // smoothed against it if it is at least 2500 mV.
    info.voltage_battery = adc.bat_v;
    power_copy_measurements(&info, adc);
    // The charging state is not evaluated yet and is passed as false. The first tick computes the
    // percentage with the real state and publishes it if it differs.
    info.charge = power_get_battery_charge(adc.bat_v, adc.bat_i, false);
    info.charge_ilim_usb = power->input_current_limit;
    info.charge_ilim_battery = power->charger_current_limit;
    info.charge_enabled = power->charger_enabled;
}

// Thread half of the charger interrupt: the flags say what changed, the status read afterwards
// says what it changed to. That status stays local, so the debug status in the info is still the
// one from the last periodic read.
void power_on_interrupt(DexiSemaphore* semaphore, void* context) {
    auto* power = static_cast<Power*>(context);
    // Takes the count that the interrupt released. The semaphore holds at most one, so it must be
    // emptied here for the next interrupt to be signalled.
    dexi_semaphore_acquire(semaphore, 0);
    ChargerBus bus;
    uint32_t flags = 0;
    if (!bq25798_get_charger_irq_flags(bus.get(), &flags)) {
        dexi_log_print_format(DexiLogLevelWarn, kTag, "Charger interrupt: flags not readable");
        return;
    }
    dexi_log_print_format(DexiLogLevelDebug, kTag, "Charger Interrupt flags: %08lX", static_cast<unsigned long>(flags));
    for (const FlagText& text : kFlagTexts) {
        if (flags & text.flag) dexi_log_print_format(DexiLogLevelDebug, kTag, "%s", text.text);
    }
    Bq25798ChargerStatus status{};
    if (!bq25798_get_charger_status(bus.get(), &status)) return;
    // The flag stands for arrival as well as removal of USB power, which is why the status
    // decides. On arrival the input limit is written again from the stored value, 500 mA until a
    // PD report changed it.
    if (flags & Bq25798ChargerFlagVbusPresent) {
        if (status.vbus_present) bq25798_set_input_current_limit(bus.get(), power->input_current_limit);
        // The comparison has to precede the assignment below, which would otherwise hide the
        // change.
        if (status.vbus_present != power->state.usb_connected) power_publish(power, PowerEventUsbConnectionStateUpdate);
        power->state.usb_connected = status.vbus_present;
    }
    bq25798_adc_enable(bus.get(), true);
}

// Interrupt context: it only signals. The I2C accesses wait for a bus and belong in
// power_on_interrupt, which the event loop calls in the service thread.
void power_charger_isr(void* context) {
    dexi_semaphore_release(static_cast<Power*>(context)->gpio_semaphore);
}

// Handlers of PowerMessageType, indexed by type.
using PowerMessageHandler = void (*)(Power* power, PowerMessage* message);

void handle_off(Power* power, PowerMessage*) { power_handle_shutdown(power); }
// For the modes that restart the microcontroller this never returns, so the sender's lock is not
// released; for the two 917 modes it is released as usual.
void handle_reboot(Power* power, PowerMessage* message) { power_handle_reboot(power, message->reboot_mode); }
void handle_get_info(Power* power, PowerMessage* message) {
    dexi_check(message->power_info != nullptr);
    *message->power_info = power->info;
}
void handle_is_usb_connected(Power* power, PowerMessage* message) { *message->param_bool = power->state.usb_connected; }
void handle_is_battery_ready(Power* power, PowerMessage* message) { *message->param_bool = power->state.battery_ready; }
// The setting is stored before the write, so it survives an absent charger:
// power_reconfigure_charger applies it once the charger answers.
void handle_charge_enable(Power* power, PowerMessage* message) {
    power->charger_enabled = *message->param_bool;
    ChargerBus bus;
    bq25798_charge_enable(bus.get(), power->charger_enabled);
}
void handle_set_charge_current(Power* power, PowerMessage* message) {
    power->charger_current_limit = *message->param_int;
    ChargerBus bus;
    bq25798_set_charge_current_limit(bus.get(), power->charger_current_limit);
}
void handle_pd_get_info(Power* power, PowerMessage* message) {
    dexi_check(message->pd_info != nullptr);
    *message->pd_info = power->pd_info;
}
// Without a battery or before the sink has started the request is dropped, and a waiting sender is
// released all the same without being told. The outcome of an accepted request arrives later as a
// PD report.
void handle_pd_request(Power* power, PowerMessage* message) {
    if (power->state.battery_ready && power->state.pd_initialized) {
        power_usb_pd_request_power(power->usb_pd, message->pd_mode.voltage, 0);
    }
}
void handle_usb_pd_update(Power* power, PowerMessage* message) {
    power_handle_pd_update(power, message->pd_mode.voltage, message->pd_mode.current);
}

// The order must follow the numbers in PowerMessageType: type 8, PowerMessageTypePdRequest, picks
// the ninth entry. A new type needs its handler at the matching place; one left out at the end
// would be a null pointer that the range check does not catch.
constexpr PowerMessageHandler kHandlers[PowerMessageTypeCount] = {
    handle_off,          handle_reboot,     handle_get_info,    handle_is_usb_connected, handle_is_battery_ready,
    handle_charge_enable, handle_set_charge_current, handle_pd_get_info, handle_pd_request, handle_usb_pd_update,
};

void power_message_callback(DexiMessageQueue* queue, void* context) {
    auto* power = static_cast<Power*>(context);
    PowerMessage message;
    if (dexi_message_queue_get(queue, &message, 0) != DexiStatusOk) return;
    dexi_check(message.type < PowerMessageTypeCount);
    kHandlers[message.type](power, &message);
    // Released only after the handler has run, because results are written through pointers into
    // the waiting sender's memory. Nothing may touch those pointers after this line.
    if (message.lock != nullptr) dexi_api_lock_unlock(message.lock);
    power_take_pending_pd_update(power);
}

// Builds the instance without touching the charger. The zeroed memory is relied on: no pending PD
// report, no shipping-mode wait, no read failures. Callbacks are only registered here and first
// run when power_srv_app enters the event loop.
Power* power_alloc() {
    auto* power = static_cast<Power*>(calloc(1, sizeof(Power)));
    power->event_loop = dexi_event_loop_alloc();
    // At most one, initially none: interrupts that pile up before the loop gets to them are
    // handled together in one pass.
    power->gpio_semaphore = dexi_semaphore_alloc(1, 0);
    power->message_queue = dexi_message_queue_alloc(kPowerMessageQueueDepth, sizeof(PowerMessage));
    power->input_current_limit = kPowerInputCurrentLimitDefaultMa;
    power->charger_current_limit = kPowerChargeCurrentLimitMaxMa;
    power->charger_enabled = true;
    power->battery_state = PowerBatteryStateNormal;
    dexi_event_loop_subscribe_message_queue(power->event_loop, power->message_queue, DexiEventLoopEventIn,
                                            power_message_callback, power);
    DexiMessageQueue* pd_queue = nullptr;
    power->usb_pd = power_usb_pd_alloc(&pd_queue);
    dexi_event_loop_subscribe_message_queue(power->event_loop, pd_queue, DexiEventLoopEventIn,
                                            power_usb_pd_msg_handler, power->usb_pd);
    dexi_event_loop_tick_set(power->event_loop, kUpdatePeriodMs, power_update_info, power);
    power->event_pubsub = dexi_pubsub_alloc();
    return power;
}

// The interrupt is connected before the charger is set up, so one that fires during the set-up
// stays recorded in the semaphore until the loop runs. The bus is held from the initialization to
// the end of the function.
void power_start_charger(Power* power) {
    dexi_log_print_format(DexiLogLevelInfo, kTag, "Configuring interrupt source");
    dexi_event_loop_subscribe_semaphore(power->event_loop, power->gpio_semaphore, DexiEventLoopEventIn,
                                        power_on_interrupt, power);
    dexi_hal_charger_int_init(power_charger_isr, power);

    dexi_log_print_format(DexiLogLevelInfo, kTag, "Initializing charger");
    ChargerBus bus;
    power->state.charger_alive = bq25798_init(bus.get());
    if (power->state.charger_alive) {
        dexi_log_print_format(DexiLogLevelInfo, kTag, "Charger is ready");
        bq25798_reset(bus.get());
        bq25798_set_cfg(bus.get());
    } else {
        dexi_log_print_format(DexiLogLevelError, kTag, "Charger is absent");
        // The periodic update tries again and configures it once it answers.
        power->charger_read_failures = kChargerAbsentAfterFailures;
    }
    // Zeroed first, so a read that stores nothing leaves USB and battery as not present.
    Bq25798ChargerStatus status{};
    bq25798_get_charger_status(bus.get(), &status);
    power->info.debug.charger_status = status;
    power->state.usb_connected = status.vbus_present;
    power->state.battery_ready = status.vbat_present_stat;
    power_publish(power, status.vbat_present_stat ? PowerEventBatteryPresent : PowerEventBatteryNotPresent);
    dexi_log_print_format(DexiLogLevelInfo, kTag, status.vbat_present_stat ? "Battery is present" : "Battery is not present");

    power->state.pd_initialized = false;
    power->info.voltage_battery = 0;
    bq25798_set_charge_current_limit(bus.get(), power->charger_current_limit);
    bq25798_set_charge_voltage_limit(bus.get(), kPowerChargeVoltageLimitMv);
}

// Relies on usb_connected from power_start_charger and so has to run after it.
void power_check_shipping_mode(Power* power) {
    if (!dexi_hal_nvm_is_flag_set(DexiHalNvmFlagRebootIntoShippingMode)) return;
    // Cleared before the switch-off, since nothing after a successful one would run; a flag left
    // set would send the device back into shipping mode at its next start.
    dexi_hal_nvm_reset_flag(DexiHalNvmFlagRebootIntoShippingMode);
    power->shipping_mode_wait = true;
    if (power->state.usb_connected) {
        dexi_log_print_format(DexiLogLevelInfo, kTag, "Awaiting for USB to be disconnected to enter shipping mode...");
    } else {
        dexi_log_print_format(DexiLogLevelInfo, kTag, "Entering shipping mode...");
        power_handle_shutdown(power);
    }
}

}  // namespace

void power_publish(Power* power, PowerEventType type) {
    // The event lives on this stack frame, so its address is good only while the publish call
    // runs.
    PowerEvent event{type};
    dexi_pubsub_publish(power->event_pubsub, &event);
}

int32_t power_srv_app(void*) {
    Power* power = power_alloc();
    power_start_charger(power);
    power_check_shipping_mode(power);
    power_take_first_reading(power);
    // Comes after the set-up and the first reading, so clients cannot reach a half-built instance.
    // Messages posted before the loop starts wait in the queue.
    dexi_record_create(RECORD_POWER, power);
    dexi_log_print_format(DexiLogLevelInfo, kTag, "Running event loop");
    dexi_event_loop_run(power->event_loop);
    // The loop is meant to run as long as the device does; the service has no way to shut itself
    // down in order.
    dexi_crash("PowerSrv event loop ended");
}
