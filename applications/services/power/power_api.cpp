// The public calls: each posts a PowerMessage to the service thread and, unless it is a
// fire-and-forget report, waits on its API lock until the thread has handled it.
#include "dexi/core/check.h"
#include "power/power_i.h"

namespace {

// Turns each service call into a message on the caller's stack and sends it to the thread that
// owns the Power instance. For a waiting call, power_call attaches a lock created locked, queues
// the message and sleeps until the service unlocks it, so pointers to locals and parameters stay
// valid while the service uses them. Calling it on the service thread would block for good,
// because that thread would wait for itself. Switch-off and PD reports carry no lock, and the
// insomnia calls bypass the queue through an atomic counter.
void power_call(Power* power, PowerMessage* message) {
    dexi_check(power != nullptr);
    message->lock = dexi_api_lock_alloc_locked();
    dexi_check(dexi_message_queue_put(power->message_queue, message, DexiWaitForever) == DexiStatusOk);
    dexi_api_lock_wait_unlock_and_free(message->lock);
}

}  // namespace

DexiPubSub* power_get_pubsub(Power* power) {
    dexi_check(power != nullptr);
    return power->event_pubsub;
}

// Makes a waiting round trip for the USB state first, then queues the switch-off without a lock.
// True therefore means the request was queued, not that the device is already off.
bool power_off(Power* power) {
    dexi_check(power != nullptr);
    if (power_is_usb_connected(power)) return false;
    PowerMessage message{};
    message.type = PowerMessageTypeOff;
    dexi_check(dexi_message_queue_put(power->message_queue, &message, DexiWaitForever) == DexiStatusOk);
    return true;
}

void power_reboot(Power* power, PowerRebootMode mode) {
    PowerMessage message{};
    message.type = PowerMessageTypeReboot;
    message.reboot_mode = mode;
    power_call(power, &message);
}

bool power_is_usb_connected(Power* power) {
    bool connected = false;
    PowerMessage message{};
    message.type = PowerMessageTypeIsUsbConnected;
    message.param_bool = &connected;
    power_call(power, &message);
    return connected;
}

bool power_is_battery_ready(Power* power) {
    bool ready = false;
    PowerMessage message{};
    message.type = PowerMessageTypeIsBatteryReady;
    message.param_bool = &ready;
    power_call(power, &message);
    return ready;
}

void power_charge_enable(Power* power, bool enable) {
    PowerMessage message{};
    message.type = PowerMessageTypeChargeEnable;
    // The same field that carries answers back in the queries is an input here: the service reads
    // the flag through it.
    message.param_bool = &enable;
    power_call(power, &message);
}

void power_set_charge_current(Power* power, uint32_t current_ma) {
    // Checked before anything is queued, so a bad value stops the caller and not the service
    // thread: 1500 passes, 1501 fails.
    dexi_check(current_ma <= kPowerChargeCurrentLimitMaxMa);
    PowerMessage message{};
    message.type = PowerMessageTypeSetChargeCurrent;
    message.param_int = &current_ma;
    power_call(power, &message);
}

void power_get_info(Power* power, PowerInfo* info) {
    PowerMessage message{};
    message.type = PowerMessageTypeGetInfo;
    message.power_info = info;
    power_call(power, &message);
}

void power_get_pd_info(Power* power, PowerPdInfo* info) {
    PowerMessage message{};
    message.type = PowerMessageTypePdGetInfo;
    message.pd_info = info;
    power_call(power, &message);
}

void power_set_pd_mode(Power* power, uint32_t voltage_mv) {
    PowerMessage message{};
    message.type = PowerMessageTypePdRequest;
    message.pd_mode.voltage = voltage_mv;
    power_call(power, &message);
}

void power_on_usb_pd_update(Power* power, uint32_t voltage_mv, uint32_t current_ma) {
    dexi_check(power != nullptr);
    PowerMessage message{};
    message.type = PowerMessageTypeUsbPdUpdate;
    message.pd_mode.voltage = voltage_mv;
    message.pd_mode.current = current_ma;
    // The sink reports from the power thread itself, so waiting for room would never end: the
    // newest report wins over a queue that is full.
    if (dexi_message_queue_put(power->message_queue, &message, 0) != DexiStatusOk) {
        // There is one slot, so a later report overwrites an earlier one: 9000 mV followed by 5000
        // mV on a full queue leaves 5000. These fields are not atomic, which is why this call
        // belongs on the power thread.
        power->pending_pd_update = true;
        power->pending_pd_voltage = voltage_mv;
        power->pending_pd_current = current_ma;
    }
}

void power_insomnia_enter(Power* power) {
    dexi_check(power != nullptr);
    // Holds add up: two enters need two exits before power_is_insomniac turns false.
    power->insomnia.fetch_add(1);
}

void power_insomnia_exit(Power* power) {
    dexi_check(power != nullptr);
    // fetch_sub returns the count before the subtraction, so the last exit sees 1 and passes,
    // while an exit without a matching enter sees 0 and fails the check.
    dexi_check(power->insomnia.fetch_sub(1) > 0);
}

bool power_is_insomniac(Power* power) {
    dexi_check(power != nullptr);
    return power->insomnia.load() > 0;
}
