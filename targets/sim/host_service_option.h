// --host-service [NAME:]PORT=HOST_PORT[/udp] (repeatable): a program on 127.0.0.1:HOST_PORT of the
// host (a test's own time, broker or update server) that the device reaches at PORT of a peer:
// over USB, at the computer on the cable (the computer is then on the cable); over Wi-Fi, at the
// gateway 10.0.2.2, or, with a NAME, at the address the network's name server gives for NAME.
// Nothing else leaves the simulated networks.
#pragma once

#include <string>

// False with the problem when the text is not [NAME:]PORT=HOST_PORT[/udp].
bool host_service_option_add(const std::string& text, std::string* problem);
