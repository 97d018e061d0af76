// The USB Power Delivery sink of the device's USB-C port. It has no thread of its own: its event
// queue is subscribed in the power service's loop (power_usb_pd_msg_handler), so every event is
// handled in the power thread; the port controller's interrupt and the two timers only post.
#pragma once

#include <cstdint>

#include "dexi/core/message_queue.h"
#include "power/power.h"

struct PowerUsbPdCapability {
    uint32_t passive_mode_current;  // mA
    uint8_t cap_number;
    uint8_t cc_line;
    uint8_t cap_id_current;  // position of the contract in force, 0 none
    PowerPdCapabilityEntry cap[kPowerPdCapabilityMax];
};

typedef struct PowerUsbPd PowerUsbPd;

// Creates the sink (not started) and gives its event queue, to be subscribed with
// power_usb_pd_msg_handler and the sink as context.
PowerUsbPd* power_usb_pd_alloc(DexiMessageQueue** queue);
void power_usb_pd_msg_handler(DexiMessageQueue* queue, void* context);
// Once per boot; a second start is a crash check.
void power_usb_pd_start(PowerUsbPd* pd);
bool power_usb_pd_is_started(PowerUsbPd* pd);
void power_usb_pd_get_capabilities(PowerUsbPd* pd, PowerUsbPdCapability* capability);
// Current 0: the most that the chosen capability offers.
void power_usb_pd_request_power(PowerUsbPd* pd, uint32_t voltage_mv, uint32_t current_ma);
