// The simulator's --ble-uart PORT: a host port that acts as a bonded phone's UART service. A
// program connecting to 127.0.0.1:PORT makes the phone pair (or connect again) with the device;
// the bytes it sends become "Uart Rx" writes of at most 237 bytes, the "Uart Tx" notifications
// come back to it, and a new "Uart Cnt" (an exchange finished) closes its connection. So
//   curl -H 'Connection: close' http://127.0.0.1:PORT/api/status
// goes over Bluetooth. One program at a time; the device must be advertising.
#pragma once

#include <cstdint>
#include <string>

// Listens (port 0: a free one) and prints "ble-uart listening on 127.0.0.1:PORT" on standard
// error once it does. Returns what went wrong, or an empty text.
std::string ble_uart_bridge_start(uint16_t port);
