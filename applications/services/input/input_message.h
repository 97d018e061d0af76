// The co-processor's message on the input channel: four bytes, the device (button, mode switch or
// wheel), a byte the service does not use, and two bytes of the device's own (the button and its
// action, the switch position, or the wheel's signed step count, low byte first).
#pragma once

#include <cstddef>
#include <cstdint>

#include "input/input.h"

constexpr size_t kInputMessageSize = 4;

// What the service does with a message: a button goes down or up; the switch moves, or the wheel
// turns, as one press and release of the key.
enum InputMessageAction : uint8_t {
    InputMessageActionNone = 0,  // the message does not fit the format
    InputMessageActionPress = 1,
    InputMessageActionRelease = 2,
    InputMessageActionToggle = 3,
};

struct InputMessage {
    InputMessageAction action;
    InputKey key;
};

// Reads one message of kInputMessageSize bytes.
InputMessage input_message_decode(const uint8_t* data);
