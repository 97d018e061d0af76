// What every decoded input message must be, for the fuzz targets that reach the input channel:
// a button message moves the button it names (Ok, Back or Start), the switch toggles the key of
// the position it names, the wheel one of its two keys, and no message reaches another key.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "input/input_message.h"

inline void check_input_message(const uint8_t* data, const InputMessage& message) {
    switch (message.action) {
    case InputMessageActionNone:
        return;
    case InputMessageActionPress:
    case InputMessageActionRelease:
        if (data[0] != 0 || message.key != InputKeyOk + data[2] || message.key > InputKeyStart) abort();
        return;
    case InputMessageActionToggle:
        if (data[0] == 1 && message.key == InputKeyKuvo + data[2] && message.key <= InputKeySettings) return;
        if (data[0] == 2 && (message.key == InputKeyUp || message.key == InputKeyDown)) return;
        abort();
    }
    abort();
}
