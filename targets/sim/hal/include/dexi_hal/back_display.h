// The back panel's board side: the SPI port of its controller with the data/command line (low:
// command bytes, high: display data), the panel supply's enable pin ("en_back_disp") and the
// controller's frame signal pin, whose rising edge interrupts once per panel refresh.
#pragma once

#include <cstddef>
#include <cstdint>

typedef void (*DexiHalBackDisplayFrameCallback)(void* context);

// Sets up the SPI port (10 MHz, 8 bits, mode 0, DMA) and the pins; the supply stays as it is.
void dexi_hal_back_display_init(void);
void dexi_hal_back_display_set_data_command(bool data);
// Sends `size` bytes by DMA and blocks the calling thread until they left the port.
void dexi_hal_back_display_spi_transmit(const uint8_t* data, size_t size);
void dexi_hal_back_display_supply_enable(bool on);
// The callback runs in interrupt context on every rising edge of the frame signal (null: none).
void dexi_hal_back_display_frame_signal_attach(DexiHalBackDisplayFrameCallback callback, void* context);
