// Board output pin levels. The enables come up low (off) at power-up.
#include "board_pins.h"

#include <atomic>
#include <cstring>

// Stores one level per named output pin; setting and reading both turn the name into an index
// first, and an unknown name returns false and changes nothing.
const char* const kBoardPinNames[] = {"en_back_disp", "en_front_disp", "en_audio"};
const size_t kBoardPinCount = sizeof(kBoardPinNames) / sizeof(kBoardPinNames[0]);

namespace {

// Static storage starts them all at false; being atomic, they need no lock between threads.
std::atomic<bool> levels[sizeof(kBoardPinNames) / sizeof(kBoardPinNames[0])];

int index_of(const char* name) {
    for (size_t i = 0; i < kBoardPinCount; ++i) {
        if (std::strcmp(name, kBoardPinNames[i]) == 0) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace

bool board_pin_set(const char* name, bool high) {
    const int index = index_of(name);
    if (index < 0) return false;
    levels[index] = high;
    return true;
}

bool board_pin_get(const char* name, bool* high) {
    const int index = index_of(name);
    if (index < 0) return false;
    *high = levels[index];
    return true;
}
