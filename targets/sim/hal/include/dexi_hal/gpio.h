// Output pins of the board that service work may drive by name: "en_back_disp" (back display
// supply), "en_front_disp" (front display power) and "en_audio" (audio enable).
#pragma once

#include <cstddef>

size_t dexi_hal_gpio_output_count();
// The name of output `index` (below the count).
const char* dexi_hal_gpio_output_name(size_t index);
// False for a name that is no output pin.
bool dexi_hal_gpio_output_write(const char* name, bool high);
