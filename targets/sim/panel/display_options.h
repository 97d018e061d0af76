// The simulator's options for seeing the device: --window, --frames DIR, --frames-keep N,
// --screenshot-at MS (repeatable) and --light LUX. Kept apart from the program's other options.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "kernel/machine.h"
#include "panel/frames_recorder.h"

constexpr double kDefaultLightLux = 300.0;  // a lit room

struct DisplayOptions {
    bool window = false;
    std::string frames;  // folder for the displays' pictures; empty: none
    size_t frames_keep = kFramesKeepDefault;
    MachineTime screenshot_at = kMachineTimeNever;  // the first --screenshot-at (the window's)
    std::vector<MachineTime> screenshots_at;        // every --screenshot-at, in the order given
    double light_lux = kDefaultLightLux;
};

// Takes `option` when it is one of these (reading its value through `value`); false otherwise.
// A bad value sets `problem`.
bool display_options_parse(const std::string& option, const std::function<std::string()>& value,
                           DisplayOptions* options, std::string* problem);
// After machine_init: puts the light sensor on the bus and starts the picture files. False (with
// `problem`) when the frames folder cannot be made.
bool display_options_apply(const DisplayOptions& options, std::string* problem);
// Runs `machine` (which never returns): in the window when asked, otherwise on this thread.
// False (with `problem`) when the window cannot be opened.
bool display_options_run(const DisplayOptions& options, const std::function<void()>& machine, std::string* problem);
