// The SSD1320 driver: the init table, address windows and frame transfers.
#include "drivers/ssd1320.h"

#include "dexi/core/kernel.h"
#include "dexi_hal/back_display.h"

namespace {

constexpr uint8_t kTableDelay = 254;
constexpr uint8_t kTableEnd = 255;
constexpr uint8_t kTableCommandMax = 15;
constexpr size_t kClearPiece = 32;

// Entries: n, then n + 1 command bytes sent as one command; 254, delay in ms; 255 ends.
constexpr uint8_t kInitTable[] = {
    0, 0xAE,                     // display off
    1, 0xD5, 0x22,               // clock divide and oscillator
    1, 0xA8, 0x4F,               // 80 lines
    1, 0xD3, 0x78,               // display offset
    1, 0xA2, 0x00,               // start line
    0, 0xA1,                     // segment remap
    0, 0xC0,                     // COM scan direction
    1, 0xDA, 0x32,               // COM pins
    1, 0x81, 0x27,               // contrast
    1, 0xBC, 0x10,               // pre-charge voltage
    1, 0xD9, 0x42,               // pre-charge period
    1, 0xDB, 0x30,               // VCOMH
    1, 0xAD, 0x10,               // current reference
    3, 0xD8, 0xD5, 0xF0, 0x21,
    15, 0xBE, 0x00, 0x02, 0x04, 0x06, 0x09, 0x0D, 0x11, 0x15, 0x19, 0x1E, 0x24, 0x2A, 0x31, 0x38, 0x3F,
    1, 0x20, 0x00,               // horizontal addressing
    0, 0xA4,                     // display from memory
    0, 0xA6,                     // not inverted
    kTableEnd,
};

constexpr uint8_t kColumnWindow[] = {0x21, 0x00, 0x4F};  // columns 0..79, two pixels each
constexpr uint8_t kRowWindow[] = {0x22, 0x00, 0x9F};

void run_table(const uint8_t* table) {
    for (size_t i = 0;;) {
        const uint8_t entry = table[i++];
        if (entry == kTableEnd || (entry > kTableCommandMax && entry != kTableDelay)) return;
        if (entry == kTableDelay) {
            dexi_delay_ms(table[i++]);
            continue;
        }
        ssd1320_send_command(&table[i], entry + 1u);
        i += entry + 1u;
    }
}

void set_window() {
    ssd1320_send_command(kColumnWindow, sizeof kColumnWindow);
    ssd1320_send_command(kRowWindow, sizeof kRowWindow);
}

}  // namespace

void ssd1320_send_command(const uint8_t* command, size_t size) {
    dexi_hal_back_display_set_data_command(false);
    dexi_hal_back_display_spi_transmit(command, size);
}

void ssd1320_init(void) {
    dexi_hal_back_display_init();
    dexi_hal_back_display_supply_enable(false);
    dexi_hal_back_display_set_data_command(true);
    dexi_delay_ms(1);
    run_table(kInitTable);
    ssd1320_clear();
    dexi_hal_back_display_supply_enable(true);
    dexi_delay_ms(5);
    ssd1320_sleep_mode(false);
    dexi_delay_ms(10);
}

void ssd1320_draw(const uint8_t* buf) {
    set_window();
    dexi_hal_back_display_set_data_command(true);
    dexi_hal_back_display_spi_transmit(buf, kSsd1320FrameSize);
}

void ssd1320_clear(void) {
    static const uint8_t kZeros[kClearPiece] = {};
    set_window();
    dexi_hal_back_display_set_data_command(true);
    for (size_t sent = 0; sent < kSsd1320FrameSize; sent += kClearPiece) {
        dexi_hal_back_display_spi_transmit(kZeros, kClearPiece);
    }
}

void ssd1320_set_contrast(uint8_t contrast) {
    const uint8_t command[] = {0x81, contrast};
    ssd1320_send_command(command, sizeof command);
}

void ssd1320_sleep_mode(bool sleep) {
    const uint8_t command = sleep ? 0xAE : 0xAF;
    ssd1320_send_command(&command, 1);
}
