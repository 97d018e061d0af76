// Decoding of the input channel's messages; nothing outside the format reaches a key.
#include "input/input_message.h"

namespace {

// Maps the raw bytes of one message to a key action, choosing by the device byte and then testing
// that device's own ranges. Bytes that fit no branch reach the final None result, so no cast
// yields an undefined key.
enum InputDevice : uint8_t {
    InputDeviceButton = 0,
    InputDeviceSwitch = 1,
    InputDeviceEncoder = 2,
};
enum InputButton : uint8_t {
    InputButtonOk = 0,
    InputButtonBack = 1,
    InputButtonStart = 2,
};
enum InputAction : uint8_t {
    InputActionPress = 0,
    InputActionRelease = 1,
};
constexpr uint8_t kSwitchPositions = 5;

}  // namespace

InputMessage input_message_decode(const uint8_t* data) {
    const uint8_t device = data[0];
    if (device == InputDeviceButton && data[2] <= InputButtonStart && data[3] <= InputActionRelease) {
        const auto key = static_cast<InputKey>(data[2] + InputKeyOk);
        return {data[3] == InputActionPress ? InputMessageActionPress : InputMessageActionRelease, key};
    }
    if (device == InputDeviceSwitch && data[2] < kSwitchPositions) {
        return {InputMessageActionToggle, static_cast<InputKey>(data[2] + InputKeyKuvo)};
    }
    if (device == InputDeviceEncoder) {
        // Only the sign of the step count matters: 0xd4, 0xfe joins to 0xfed4, which is -300, one
        // key down; zero also goes down.
        const auto step = static_cast<int16_t>(data[2] | (data[3] << 8));
        return {InputMessageActionToggle, step > 0 ? InputKeyUp : InputKeyDown};
    }
    return {InputMessageActionNone, InputKeyMAX};
}
