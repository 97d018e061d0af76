// --forward HOST_PORT:DEVICE_PORT (repeatable): a computer is on the USB cable, and each forward
// lets host programs reach a TCP port of the device through 127.0.0.1:HOST_PORT (0: a free port,
// printed once it listens).
#pragma once

#include <string>

// False with the problem when the text is not HOST_PORT:DEVICE_PORT.
bool forward_option_add(const std::string& text, std::string* problem);
// After the machine is set up: plugs in the computer when any forward was asked for. False with
// the problem when a port is taken; `on_listen_failure` hears of one taken later, while the device
// starts.
bool forward_option_start(std::string* problem, void (*on_listen_failure)(const std::string& problem));
