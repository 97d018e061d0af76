// The console serial port (USART1): a terminal for the command line. On the simulated board it is
// the program's own terminal when started with --console; without it the port is not present.
#pragma once

#include <cstddef>
#include <cstdint>

// Called in interrupt context when received bytes are waiting.
typedef void (*DexiHalConsoleRxCallback)(void* context);

bool dexi_hal_console_is_present(void);
// Enables reception; `callback` hears of every batch of input.
void dexi_hal_console_init(DexiHalConsoleRxCallback callback, void* context);
// Takes up to `size` received bytes; 0 when none wait.
size_t dexi_hal_console_rx(uint8_t* data, size_t size);
// Flow control: false while the receiver has no room for more input.
void dexi_hal_console_set_accepting(bool accepting);
// Sends the bytes, returning once the port has taken them.
void dexi_hal_console_tx(const uint8_t* data, size_t size);
