// Talking to the device's web server from the host as a person does: curl through a --forward,
// run as a child process whose printed output the test reads.
#pragma once

#include <cstdint>
#include <string>

// Runs `command` in the shell and gives what it printed on its standard output.
std::string run_command(const std::string& command);
// Runs curl quietly with `arguments`, giving up after `max_seconds`, and gives what it printed.
std::string curl(const std::string& arguments, int max_seconds = 20);
// The status code curl got for `arguments` (the body is thrown away).
std::string curl_status(const std::string& arguments);
// Waits (up to about 20 s) until the device's web server answers through the forward at host
// `port`: the forward listens before the server does.
void wait_for_server(uint16_t port);
