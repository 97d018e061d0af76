// SSD1320 OLED controller driver for the back panel (160 x 80, 4-bit gray, two pixels per byte,
// the left one in the low nibble). Commands go with the data/command line low, frame data with
// it high. Runs on the back display service's thread.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kSsd1320Width = 160;
constexpr size_t kSsd1320Height = 80;
constexpr size_t kSsd1320FrameSize = kSsd1320Width * kSsd1320Height / 2;

// Supply off, init table, clear, supply on, wake.
void ssd1320_init(void);
// Sends a packed 4-bit frame of kSsd1320FrameSize bytes.
void ssd1320_draw(const uint8_t* buf);
void ssd1320_clear(void);
void ssd1320_set_contrast(uint8_t contrast);
// true: display off (sleep), false: display on.
void ssd1320_sleep_mode(bool sleep);
void ssd1320_send_command(const uint8_t* command, size_t size);
