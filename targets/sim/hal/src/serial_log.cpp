// The logging USART: a log output that sends every byte to the log port model.
#include "dexi_hal/serial_log.h"

#include "dexi/core/log.h"
#include "models/log_port.h"

static void serial_log_write(const uint8_t* data, size_t size, void*) { log_port_write(data, size); }

void dexi_hal_serial_log_init(uint32_t) {
    // The port's rate only matters on the wire; the model takes bytes as they come.
    dexi_log_add_handler(DexiLogHandler{serial_log_write, nullptr});
}

void dexi_hal_serial_log_write_raw(const char* data, size_t size) {
    log_port_write(data, size);
}
