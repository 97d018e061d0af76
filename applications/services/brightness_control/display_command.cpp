// The "display" command: "brightness <0-100|auto>" drives the brightness control; "show <front|back>
// <path>" puts an image file on a display's system layer until Ctrl+C or the session ends.
#include <cstdio>

#include "brightness_control/brightness_control.h"
#include "brightness_control/display_command.h"
#include "cli/cli.h"
#include "dexi/core/kernel.h"
#include "dexi/core/record.h"
#include "gui/gui.h"
#include "gui_modules/image.h"
#include "storage/storage.h"

namespace {

// How often the command looks for Ctrl+C while the image is shown.
constexpr uint32_t kShowPollMs = 50;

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

// The GUI lock is held only while the image is made and deleted, not while it is shown.
void show_image(PipeSide* pipe, GuiDisplayId display, const char* path) {
    auto* gui = static_cast<Gui*>(dexi_record_open(RECORD_GUI));
    gui_lock(gui);
    Image* image = image_alloc(gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdSystem), display));
    const bool shown = image_set_source(image, path);
    gui_unlock(gui);
    if (!shown) {
        printf("Error! Unable to set '%s' as image source", path);
    } else {
        while (!cli_is_pipe_broken_or_is_etx_next_char(pipe)) dexi_delay_ms(kShowPollMs);
    }
    gui_lock(gui);
    image_free(image);
    gui_unlock(gui);
    dexi_record_close(RECORD_GUI);
}

void display_show(PipeSide* pipe, DexiString* args) {
    DexiString* display = dexi_string_alloc();
    const bool named = args_read_string_and_trim(args, display) &&
                       (dexi_string_equal_str(display, "front") || dexi_string_equal_str(display, "back"));
    if (!named) {
        dexi_string_free(display);
        display_usage();
        return;
    }
    const char* path = dexi_string_get_cstr(args);
    auto* storage = static_cast<Storage*>(dexi_record_open(RECORD_STORAGE));
    const bool exists = storage_file_exists(storage, path);
    dexi_record_close(RECORD_STORAGE);
    if (exists) {
        show_image(pipe, dexi_string_equal_str(display, "front") ? GuiDisplayIdFront : GuiDisplayIdBack, path);
    } else {
        printf("Error! File not found '%s'", path);
    }
    dexi_string_free(display);
}

}  // namespace

void display_cli(PipeSide* pipe, DexiString* args, void*) {
    DexiString* action = dexi_string_alloc();
    args_read_string_and_trim(args, action);
    if (dexi_string_equal_str(action, "brightness")) {
        display_brightness(args);
    } else if (dexi_string_equal_str(action, "show")) {
        display_show(pipe, args);
    } else {
        display_usage();
    }
    dexi_string_free(action);
}
