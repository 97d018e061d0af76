// The log serial port of the simulated board: bytes the device sends on its logging USART go to
// standard error or to a file, and can be captured by tests.
#pragma once

#include <cstddef>
#include <string>

// Sends the port to a file (appended) instead of standard error. Returns false if it cannot open.
bool log_port_open_file(const std::string& path);
void log_port_write(const void* data, size_t size);
void log_port_flush();
// Capture for tests: while on, everything written is also kept in memory.
void log_port_set_capture(bool capture);
void log_port_set_echo(bool echo);
std::string log_port_captured();
void log_port_clear_capture();
