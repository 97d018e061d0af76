// The simulator's power scene: the battery's charge, what is plugged into the USB-C port, and a
// script of plugs, unplugs, loads and faults at chosen device times.
//
//   --battery PERCENT         state of charge at power-up (0..100, default 100)
//   --usb none|5v[@1.5A|@3A]|pd:OFFERS|pd2:OFFERS
//                             default 5v (a plain port at the default USB current); OFFERS are
//                             supplies joined by '+': fixed "9V@3A", programmable "3.3-11V@3A";
//                             pd2 speaks revision 2.0
//   --power SCRIPT            items "MS:ACTION [ARG]" separated by ',' or ';'
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "kernel/machine.h"
#include "models/power/power_board.h"

struct PowerScene {
    PowerBoardConfig board;
    struct Action {
        MachineTime when_us;
        std::function<void()> act;  // runs under the power board's lock
    };
    std::vector<Action> actions;
};

// True for the options above.
bool power_scene_takes_option(const std::string& option);
// Applies one option; returns what is wrong with it, or "" when it is fine.
std::string power_scene_parse_option(const std::string& option, const std::string& value, PowerScene* scene);
// The USB part of --usb and of the script's "plug"; "" when fine.
std::string power_scene_parse_usb(const std::string& text, UsbSourceConfig* usb);
// Attaches the models and schedules the script (after machine_init).
void power_scene_start(const PowerScene& scene);
