// The column scan of the front matrix: 24 scan lines of 18 us, a grayscale clock burst per line,
// and the shift register that selects each line's column from the scan order table.
//
// The end of every full scan can start the next frame transfer at a fixed point of the cycle:
// front_display_scan_data_sync_enable arms it once, and at tick 170 of the following line the
// scan timer's interrupt hands over to the driver (front_display_driver_scan_sync).
#pragma once

#include <cstdint>

void front_display_scan_init(void);
void front_display_scan_deinit(void);
void front_display_scan_start(void);
// Switches the scan output on (the scan order) or off (every line blank).
void front_display_scan_output_enable(bool enable);
void front_display_scan_data_sync_enable(void);
