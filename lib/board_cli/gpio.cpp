// "gpio <pin_name> <0|1>": drives one of the board's named output pins.
#include <cstdio>

#include "board_cli/board_cli.h"
#include "cli/cli.h"
#include "dexi_hal/gpio.h"

namespace {

// Takes a pin name and a level from the command line and drives that output, printing the usage
// with the board's pin names when something does not fit.
void print_usage() {
    printf("Usage:\r\n");
    printf("gpio <pin_name> <0|1>\t - Set gpio value\r\n");
    printf("Pins: ");
    for (size_t i = 0; i < dexi_hal_gpio_output_count(); ++i) {
        printf("%s%s", i == 0 ? "" : ", ", dexi_hal_gpio_output_name(i));
    }
    printf("\r\n");
}

}  // namespace

void board_cli_gpio(PipeSide*, DexiString* args, void*) {
    DexiString* pin = dexi_string_alloc();
    const bool have_pin = args_read_string_and_trim(args, pin);
    const bool level_ok = dexi_string_equal_str(args, "0") || dexi_string_equal_str(args, "1");
    const bool high = dexi_string_equal_str(args, "1");
    // The pin is written only after both arguments pass; an unknown name makes the write return
    // false and ends in the usage too.
    if (!have_pin || !level_ok || !dexi_hal_gpio_output_write(dexi_string_get_cstr(pin), high)) {
        print_usage();
    } else {
        printf("Pin %s => %u", dexi_string_get_cstr(pin), high ? 1u : 0u);
    }
    dexi_string_free(pin);
}
