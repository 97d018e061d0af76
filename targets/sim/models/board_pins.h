// Output pins of the board that a debug command may drive by name, and their levels. A model of a
// part on such a pin reads its level here.
#pragma once

#include <cstddef>

// The pins by name ("en_back_disp", "en_front_disp", "en_audio"), in that order.
extern const char* const kBoardPinNames[];
extern const size_t kBoardPinCount;

// False for a name that is no pin.
bool board_pin_set(const char* name, bool high);
bool board_pin_get(const char* name, bool* high);
