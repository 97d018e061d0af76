// Parsing and applying the display options.
#include "panel/display_options.h"

#include <cmath>
#include <cstdlib>

#include "models/light_sensor/bh1730.h"
#include "panel/panel_window.h"

namespace {

bool parse_number(const std::string& text, double* number) {
    char* end = nullptr;
    *number = std::strtod(text.c_str(), &end);
    // The whole text must be one number: "12ms" stops at the "m" and fails. Infinity, NaN and
    // negative values fail too, though `number` has been written by then.
    return !text.empty() && *end == '\0' && std::isfinite(*number) && *number >= 0;
}

}  // namespace

// False means only that the option is not one of these. A bad value still returns true with
// `problem` set, so the caller has to look at both. `value` is called only for options that take
// one.
bool display_options_parse(const std::string& option, const std::function<std::string()>& value,
                           DisplayOptions* options, std::string* problem) {
    double number = 0;
    if (option == "--window") {
        options->window = true;
    } else if (option == "--frames") {
        options->frames = value();
        if (options->frames.empty()) *problem = "--frames takes a folder";
    } else if (option == "--frames-keep") {
        if (!parse_number(value(), &number) || number < 1 || number != std::floor(number)) {
            *problem = "--frames-keep takes a count of at least 1";
        }
        options->frames_keep = static_cast<size_t>(number);
    } else if (option == "--screenshot-at") {
        if (!parse_number(value(), &number) || number != std::floor(number)) *problem = "--screenshot-at takes milliseconds";
        // Milliseconds to microseconds: 1500 becomes 1500000.
        const MachineTime when = static_cast<MachineTime>(number) * 1000;
        // Keeps the first time given, not the earliest, for the window; the list gets them all.
        if (options->screenshot_at == kMachineTimeNever) options->screenshot_at = when;
        options->screenshots_at.push_back(when);
    } else if (option == "--light") {
        if (!parse_number(value(), &number)) *problem = "--light takes lux (0 or more)";
        options->light_lux = number;
    } else {
        return false;
    }
    return true;
}

bool display_options_apply(const DisplayOptions& options, std::string* problem) {
    bh1730_model_attach();
    bh1730_model_set_lux(options.light_lux);
    // Without a folder no recording is started. A failure returns before the screenshots are
    // registered, with the light sensor already attached.
    if (!options.frames.empty() && !frames_recorder_start(options.frames, options.frames_keep)) {
        *problem = "cannot make the frames folder " + options.frames;
        return false;
    }
    // The window writes its own screenshot too, from what it shows.
    for (MachineTime when : options.screenshots_at) frames_recorder_screenshot_at(when, options.frames);
    return true;
}

bool display_options_run(const DisplayOptions& options, const std::function<void()>& machine, std::string* problem) {
    if (!options.window) {
        // Without a window the machine runs on the calling thread, and this returns once it does.
        machine();
        return true;
    }
    PanelWindowOptions window;
    window.screenshot_at = options.screenshot_at;
    window.screenshot_folder = options.frames;
    return panel_window_run(window, machine, problem);
}
