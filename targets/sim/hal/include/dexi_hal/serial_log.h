// The log serial port (the sixth USART). Once initialised, everything the log outputs reaches the
// port; on the simulated board the port is standard error or the file given with --log.
#pragma once

#include <cstdint>

void dexi_hal_serial_log_init(uint32_t baud_rate);
