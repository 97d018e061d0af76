// The "display" command: "brightness <0-100|auto>" drives the brightness control; "show <front|back>
// <path>" puts an image file on a display's system layer.
#include <cstdio>

#include "brightness_control/brightness_control.h"
#include "brightness_control/display_command.h"
#include "cli/cli.h"
#include "dexi/core/record.h"
#include "storage/storage.h"

namespace {

void display_usage() {
    printf("Incorect arguments\r\nUsage: display <action> <action_args>\r\n");
    puts("Actions:\r");
    puts("\tshow <front|back> <path_file> - show image from path_file\r");
    puts("\tbrightness <0-100|auto> - set display brightness value or 'auto'\r");
}

void display_brightness(DexiString* args) {
    DexiString* word = dexi_string_alloc();
    args_read_string_and_trim(args, word);
    auto* control = static_cast<BrightnessControl*>(dexi_record_open(RECORD_BRIGHTNESS_CONTROL));
    int value = 0;
    DexiString* number = dexi_string_alloc_set(word);
    if (dexi_string_equal_str(word, "auto")) {
        brightness_control_set_auto_brightness(control);
    } else if (args_read_int_and_trim(number, &value)) {
        // Taken as a byte, as the command always has; the service clamps to 0..100.
        brightness_control_set_manual_brightness(control, static_cast<UserBrightness>(value));
    } else {
        printf("Error! Unable to parse '%s' as brightness value ", dexi_string_get_cstr(word));
    }
    dexi_record_close(RECORD_BRIGHTNESS_CONTROL);
    dexi_string_free(number);
    dexi_string_free(word);
}

void display_show(DexiString* args) {
    DexiString* display = dexi_string_alloc();
    const bool named = args_read_string_and_trim(args, display) &&
                       (dexi_string_equal_str(display, "front") || dexi_string_equal_str(display, "back"));
    dexi_string_free(display);
    if (!named) {
        display_usage();
        return;
    }
    const char* path = dexi_string_get_cstr(args);
    auto* storage = static_cast<Storage*>(dexi_record_open(RECORD_STORAGE));
    const bool exists = storage_file_exists(storage, path);
    dexi_record_close(RECORD_STORAGE);
    if (!exists) {
        printf("Error! File not found '%s'", path);
        return;
    }
    // Images are shown through the GUI's image module, which this build does not have yet.
    printf("Error! Unable to set '%s' as image source", path);
}

}  // namespace

void display_cli(PipeSide*, DexiString* args, void*) {
    DexiString* action = dexi_string_alloc();
    args_read_string_and_trim(args, action);
    if (dexi_string_equal_str(action, "brightness")) {
        display_brightness(args);
    } else if (dexi_string_equal_str(action, "show")) {
        display_show(args);
    } else {
        display_usage();
    }
    dexi_string_free(action);
}
