// The simulator's window (--window, SDL2): the front matrix as round LEDs and the back panel as a
// gray panel side by side, the status lights as three dots under the matrix with a line of what
// the keys do under them, the mode switch's five positions under the back panel (the one it stands
// on lit), and a bar for the light falling on the sensor (its value in lux in the title).
//
// Keys: arrows turn the wheel (up one way, down the other), Enter is Ok, Backspace Back, Space
// Start (held as long as the key), 0-4 move the mode switch, + and - double or halve the light.
// Closing the window switches the device off.
#pragma once

#include <functional>
#include <string>

#include "kernel/machine.h"

struct PanelWindowOptions {
    // Also writes "screenshot-<ms>-window.png" into `screenshot_folder` when device time reaches it.
    MachineTime screenshot_at = kMachineTimeNever;
    std::string screenshot_folder;
};

// Opens the window on the calling thread (the program's main thread, as SDL wants) and runs
// `machine` on a thread of its own. Returns only if the window cannot be opened (false, with the
// reason in `error`); otherwise the process ends with the machine or when the window closes.
bool panel_window_run(const PanelWindowOptions& options, const std::function<void()>& machine, std::string* error);
