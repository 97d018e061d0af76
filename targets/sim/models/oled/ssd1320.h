// The back panel of the simulated board: a 160 x 80 grayscale OLED behind an SSD1320 controller on
// SPI with a data/command line.
//
// The model interprets the controller's commands (address windows, addressing mode, contrast,
// sleep, remap, start line and offset, the gray table) and writes display data into its 160 x 160
// memory of 4-bit pixels (two per column byte, the left one in the low nibble). While the panel
// supply is on it raises the frame signal interrupt once per refresh, at the rate its clock and
// multiplex settings give. Unknown commands are reported on the log port.
//
// Wiring (the board's): the glass shows memory rows from the start line on when the display offset
// is 0x78, upright with segment remap on (0xA1) and COM scan 0xC0.
//
// Every call is safe from any host thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "kernel/machine.h"

constexpr int kOledWidth = 160;
constexpr int kOledHeight = 80;
constexpr int kOledIrqFrameSignal = 43;
constexpr int kOledIrqSpiDma = 44;

struct OledImage {
    std::array<uint8_t, kOledWidth * kOledHeight> gray{};  // 4-bit levels as shown (0 when dark)
    uint8_t contrast = 0;
    bool lit = false;  // supply on, display on
    uint8_t at(int x, int y) const { return gray[y * kOledWidth + x]; }
};

// ---- The board's side ----
void oled_spi_write(const uint8_t* data, size_t size, bool data_line);
void oled_supply(bool on);
bool oled_supply_on();

// ---- The simulator's and tests' side ----
// A fresh controller (power-on defaults, empty memory, supply off). Call after machine_init.
void oled_reset();
OledImage oled_image();
uint64_t oled_image_version();
// The panel as it looks: 8-bit gray per pixel, row by row.
std::vector<uint8_t> oled_image_gray8();
// The same for an image taken earlier with the gray table then (oled_gray_table; any thread).
constexpr int kOledGrayLevels = 15;
std::array<uint8_t, kOledGrayLevels> oled_gray_table();
std::vector<uint8_t> oled_gray8_of(const OledImage& image, const std::array<uint8_t, kOledGrayLevels>& gray_table);
void oled_set_change_listener(std::function<void()> listener);

struct OledCounters {
    uint64_t data_bytes = 0;
    uint64_t frame_signals = 0;
    uint64_t unknown_commands = 0;
    uint64_t frame_writes = 0;  // data transfers that filled the whole 160 x 80 window
};
OledCounters oled_counters();
// The device time between two frame signals.
MachineTime oled_frame_period_us();
