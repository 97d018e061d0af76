// --host-service PORT=HOST_PORT[/udp] (repeatable): a computer is on the USB cable, and what the
// device sends to PORT of the computer's address reaches a program on 127.0.0.1:HOST_PORT of the
// host (a test's own time server, say). Nothing else leaves the simulated network.
#pragma once

#include <string>

// False with the problem when the text is not PORT=HOST_PORT[/udp].
bool host_service_option_add(const std::string& text, std::string* problem);
