// The input service thread. Press, release and toggle only raise custom event bits on the
// service's loop (bit `key` pressed, bit `key` + 12 released), so they work from any thread or
// interrupt; the key states, timers and publishing live in the service thread alone.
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
    Input* input;
};

struct Input {
    DexiPubSub* event_pubsub;
    DexiState* switch_pos;
    DexiEventLoop* event_loop;
    InputPinState pin_states[InputKeyMAX];
    uint32_t sequence;
};

namespace {

void input_publish(InputPinState* pin, InputType type) {
    InputEvent event{pin->key, type, 0, pin->sequence};
    dexi_pubsub_publish(pin->input->event_pubsub, &event);
}

// A press of a switch key moves the switch there; releases leave it.
void input_update_switch(InputPinState* pin, InputType type) {
    if (type != InputTypePress || pin->key < InputKeyKuvo) return;
    const uint8_t position = static_cast<uint8_t>(pin->key - InputKeyKuvo);
    dexi_state_set(pin->input->switch_pos, &position);
}

void input_press_timer(void* context) {
    auto* pin = static_cast<InputPinState*>(context);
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
            pin->sequence = ++input->sequence;
            dexi_event_loop_timer_start(pin->press_timer, kPressTimerPeriodMs);
            input_update_switch(pin, InputTypePress);
            input_publish(pin, InputTypePress);
        }
        if (events & (1u << (key + kReleaseEventShift))) {
            dexi_event_loop_timer_stop(pin->press_timer);
            if (pin->press_counter < kLongPressCount) input_publish(pin, InputTypeShort);
            pin->press_counter = 0;
            input_update_switch(pin, InputTypeRelease);
            input_publish(pin, InputTypeRelease);
        }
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
    dexi_record_create(RECORD_INPUT, input);
    dexi_event_loop_run(input->event_loop);
    dexi_crash("InputSrv event loop ended");
}

DexiState* input_get_switch_pos(Input* input) {
    dexi_check(input != nullptr);
    return input->switch_pos;
}

void input_key_press(Input* input, InputKey key) {
    dexi_check(input != nullptr && key < InputKeyMAX);
    dexi_event_loop_set_custom_event(input->event_loop, 1u << key);
}

void input_key_release(Input* input, InputKey key) {
    dexi_check(input != nullptr && key < InputKeyMAX);
    dexi_event_loop_set_custom_event(input->event_loop, 1u << (key + kReleaseEventShift));
}

void input_key_toggle(Input* input, InputKey key) {
    dexi_check(input != nullptr && key < InputKeyMAX);
    dexi_event_loop_set_custom_event(input->event_loop, (1u << key) | (1u << (key + kReleaseEventShift)));
}

const char* input_get_key_name(InputKey key) {
    dexi_check(key < InputKeyMAX);
    return kKeyNames[key];
}

const char* input_get_type_name(InputType type) {
    dexi_check(type < InputTypeMAX);
    return kTypeNames[type];
}
