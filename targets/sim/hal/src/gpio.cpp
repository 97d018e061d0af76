// Named output pins over the board's pin model.
#include "dexi_hal/gpio.h"

#include "dexi/core/check.h"
#include "models/board_pins.h"

// Lists the board's output pins by index, from 0 to the count less one, and sets them by name, so
// a caller can walk the names and pass each one to the write call.
size_t dexi_hal_gpio_output_count() { return kBoardPinCount; }

const char* dexi_hal_gpio_output_name(size_t index) {
    dexi_check(index < kBoardPinCount);
    return kBoardPinNames[index];
}

bool dexi_hal_gpio_output_write(const char* name, bool high) {
    dexi_check(name);
    return board_pin_set(name, high);
}
