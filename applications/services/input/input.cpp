// The input service thread. Press, release and toggle only raise custom event bits on the
// service's loop (bit `key` pressed, bit `key` + 12 released, bit 24 the link failed), so they
// work from any thread or interrupt; the key states, timers and publishing live in the service
// thread alone.
//
// A release that never comes (the link failed, or the co-processor fell silent and lost it) must
// not leave a key pressed: held keys are released when the link fails for good, and a key held
// for kHeldKeyLimitMs counts as released, as no control of the device is held that long.
#include "input/input.h"

#include <cstdlib>
#include <cstring>

#include "dexi/core/check.h"
#include "dexi/core/event_loop.h"
#include "dexi/core/log.h"
#include "dexi/core/pubsub.h"
#include "dexi/core/record.h"
#include "input/input_message.h"
#include "intercom/intercom.h"

namespace {

constexpr const char* kTag = "Input";
constexpr uint32_t kPressTimerPeriodMs = 150;
// Timer periods after the press: at 2 the press is Long, later ones Repeat.
constexpr uint8_t kLongPressCount = 2;
constexpr uint32_t kReleaseEventShift = InputKeyMAX;
constexpr uint32_t kLinkFailedEvent = 1u << (2 * InputKeyMAX);
constexpr uint32_t kHeldKeyLimitMs = 10000;
constexpr uint32_t kHeldKeyLimitPeriods = (kHeldKeyLimitMs + kPressTimerPeriodMs - 1) / kPressTimerPeriodMs;

// Indexed by InputKey. The "send" command compares its argument with these strings, so a changed
// name also changes what users must type.
constexpr const char* kKeyNames[InputKeyMAX] = {
    "InputKeyUp",   "InputKeyDown", "InputKeyRight",  "InputKeyLeft", "InputKeyOk",   "InputKeyBack",
    "InputKeyStart", "InputKeyKuvo", "InputKeyCustom", "InputKeyOff",  "InputKeyApps", "InputKeySettings",
};
constexpr const char* kTypeNames[InputTypeMAX] = {
    "InputTypePress", "InputTypeRelease", "InputTypeShort", "InputTypeLong", "InputTypeRepeat",
};

}  // namespace

struct InputPinState {
    DexiEventLoopTimer* press_timer;
    uint32_t sequence;
    InputKey key;
    uint8_t press_counter;
    bool held;
    uint32_t held_periods;
    Input* input;
};

// The timers hold addresses inside pin_states and the intercom callback holds the address of the
// whole, so it must stay in place while the service runs.
struct Input {
    DexiPubSub* event_pubsub;
    DexiState* switch_pos;
    DexiEventLoop* event_loop;
    InputPinState pin_states[InputKeyMAX];
    uint32_t sequence;
};

namespace {

void input_publish(InputPinState* pin, InputType type) {
    // The event sits on the stack, so a subscriber that needs it after its callback returns must
    // copy it.
    InputEvent event{pin->key, type, 0, pin->sequence};
    dexi_pubsub_publish(pin->input->event_pubsub, &event);
}

// A press of a switch key moves the switch there; releases leave it.
void input_update_switch(InputPinState* pin, InputType type) {
    // Keys from InputKeyKuvo upward are the switch positions: InputKeyOff, 9, gives position 9 - 7
    // = 2.
    if (type != InputTypePress || pin->key < InputKeyKuvo) return;
    const uint8_t position = static_cast<uint8_t>(pin->key - InputKeyKuvo);
    dexi_state_set(pin->input->switch_pos, &position);
}

// Release, and Short for a press that ended before its Long.
void input_release(InputPinState* pin, bool short_allowed) {
    dexi_event_loop_timer_stop(pin->press_timer);
    if (short_allowed && pin->press_counter < kLongPressCount) input_publish(pin, InputTypeShort);
    pin->press_counter = 0;
    pin->held = false;
    input_update_switch(pin, InputTypeRelease);
    input_publish(pin, InputTypeRelease);
}

// A key whose release was lost: it ends with Release alone, no action of a completed press.
void input_release_lost(InputPinState* pin, const char* why) {
    dexi_log_print_format(DexiLogLevelWarn, kTag, "%s released: %s", input_get_key_name(pin->key), why);
    input_release(pin, false);
}

void input_press_timer(void* context) {
    auto* pin = static_cast<InputPinState*>(context);
    if (++pin->held_periods >= kHeldKeyLimitPeriods) {
        input_release_lost(pin, "no release from the co-processor");
        return;
    }
    pin->press_counter++;
    if (pin->press_counter == kLongPressCount) {
        input_publish(pin, InputTypeLong);
    } else if (pin->press_counter > kLongPressCount) {
        pin->press_counter = kLongPressCount;
        input_publish(pin, InputTypeRepeat);
    }
}

void input_custom_event(uint32_t events, void* context) {
    auto* input = static_cast<Input*>(context);
    for (uint8_t key = 0; key < InputKeyMAX; ++key) {
        InputPinState* pin = &input->pin_states[key];
        if (events & (1u << key)) {
            // Pressed again while held: the release in between was lost.
            if (pin->held) input_release_lost(pin, "pressed again without a release");
            pin->sequence = ++input->sequence;
            pin->held = true;
            pin->held_periods = 0;
            dexi_event_loop_timer_start(pin->press_timer, kPressTimerPeriodMs);
            input_update_switch(pin, InputTypePress);
            input_publish(pin, InputTypePress);
        }
        // A release of a key already released (by a fault, or twice) has nothing left to end.
        if ((events & (1u << (key + kReleaseEventShift))) && pin->held) input_release(pin, true);
    }
    if (events & kLinkFailedEvent) {
        for (InputPinState& pin : input->pin_states) {
            if (pin.held) input_release_lost(&pin, "the co-processor link failed");
        }
    }
}

// Runs in the thread that changes the link status, under the status lock: only raises an event.
void input_link_status_changed(const void* item, void* context) {
    if (*static_cast<const IntercomStatus*>(item) >= IntercomStatusErrorSync) {
        dexi_event_loop_set_custom_event(static_cast<Input*>(context)->event_loop, kLinkFailedEvent);
    }
}

// Runs on the intercom receive thread. Messages that do not fit the format are dropped: one bad
// message must not stop the device or reach another key's event bits.
void input_intercom_rx(const uint8_t* data, size_t size, void* context) {
    auto* input = static_cast<Input*>(context);
    if (size != kInputMessageSize) {
        dexi_log_print_format(DexiLogLevelError, kTag, "Dropped a message of %u bytes", static_cast<unsigned>(size));
        return;
    }
    const InputMessage message = input_message_decode(data);
    switch (message.action) {
    case InputMessageActionPress: input_key_press(input, message.key); break;
    case InputMessageActionRelease: input_key_release(input, message.key); break;
    case InputMessageActionToggle: input_key_toggle(input, message.key); break;
    case InputMessageActionNone:
        dexi_log_print_format(DexiLogLevelError, kTag, "Dropped a message %02X %02X %02X %02X", data[0], data[1],
                              data[2], data[3]);
        break;
    }
}

Input* input_alloc() {
    auto* input = static_cast<Input*>(malloc(sizeof(Input)));
    input->event_pubsub = dexi_pubsub_alloc();
    dexi_record_create(RECORD_INPUT_EVENTS, input->event_pubsub);
    input->event_loop = dexi_event_loop_alloc();
    for (uint8_t key = 0; key < InputKeyMAX; ++key) {
        InputPinState* pin = &input->pin_states[key];
        pin->key = static_cast<InputKey>(key);
        pin->input = input;
        pin->held = false;
        pin->held_periods = 0;
        pin->press_timer = dexi_event_loop_timer_alloc(input->event_loop, input_press_timer,
                                                       DexiEventLoopTimerTypePeriodic, pin);
    }
    dexi_event_loop_set_custom_event_callback(input->event_loop, input_custom_event, input);
    input->switch_pos = dexi_state_alloc(sizeof(uint8_t));
    const uint8_t unknown = kInputSwitchPositionUnknown;
    dexi_state_set(input->switch_pos, &unknown);
    return input;
}

}  // namespace

int32_t input_srv(void*) {
    Input* input = input_alloc();
    auto* intercom = static_cast<Intercom*>(dexi_record_open(RECORD_INTERCOM));
    intercom_channel_open(intercom, IntercomChannelIdInput, input_intercom_rx, input);
    dexi_state_subscribe(intercom_get_state(intercom), input_link_status_changed, input);
    dexi_record_create(RECORD_INPUT, input);
    dexi_event_loop_run(input->event_loop);
    dexi_crash("InputSrv event loop ended");
}

// Hands out the service's own state object, which the service keeps writing to, so callers must
// not free it.
DexiState* input_get_switch_pos(Input* input) {
    dexi_check(input != nullptr);
    return input->switch_pos;
}

void input_key_press(Input* input, InputKey key) {
    // The range check protects the other keys' bits: a key of 12 would set bit 12, which is the
    // release of InputKeyUp.
    dexi_check(input != nullptr && key < InputKeyMAX);
    dexi_event_loop_set_custom_event(input->event_loop, 1u << key);
}

void input_key_release(Input* input, InputKey key) {
    dexi_check(input != nullptr && key < InputKeyMAX);
    dexi_event_loop_set_custom_event(input->event_loop, 1u << (key + kReleaseEventShift));
}

void input_key_toggle(Input* input, InputKey key) {
    dexi_check(input != nullptr && key < InputKeyMAX);
    // Both bits go in one call, so the loop can handle them in one pass. For InputKeyUp the value
    // is 0x1001.
    dexi_event_loop_set_custom_event(input->event_loop, (1u << key) | (1u << (key + kReleaseEventShift)));
}

// Returns a constant string that the caller must not free; InputKeyMAX itself fails the check.
const char* input_get_key_name(InputKey key) {
    dexi_check(key < InputKeyMAX);
    return kKeyNames[key];
}

const char* input_get_type_name(InputType type) {
    dexi_check(type < InputTypeMAX);
    return kTypeNames[type];
}
