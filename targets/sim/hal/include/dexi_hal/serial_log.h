// The log serial port (the sixth USART). Once initialised, everything the log outputs reaches the
// port; on the simulated board the port is standard error or the file given with --log.
#pragma once

#include <cstddef>
#include <cstdint>

void dexi_hal_serial_log_init(uint32_t baud_rate);
// Bytes straight to the port, for the boot path before the log runs.
void dexi_hal_serial_log_write_raw(const char* data, size_t size);
