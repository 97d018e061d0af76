// The LED matrix driver under the front display service: encodes frames for the driver chain and
// sends them one at a time, each started at a fixed point of the scan cycle.
//
// The first ten completed transfers fill the chips' frame memory with black; the one that
// completes after them switches the scan output on, and only later completions are reported
// through the update callback (in interrupt context).
#pragma once

#include <cstdint>

typedef void (*FrontDisplayDriverCallback)(void* context);

void front_display_driver_init(uint8_t initial_brightness);
void front_display_driver_deinit(void);
// Fills the chips with black until the scan output is on. False (logged) when the chain did not
// complete its transfers in time; the caller starts over later.
bool front_display_driver_start(void);
// Encodes and sends a frame of 3456 bytes; the transfer starts at the next scan synchronisation.
void front_display_driver_send_frame(const uint8_t* frame_buf);
void front_display_driver_set_brightness(uint8_t brightness);
void front_display_driver_set_update_callback(FrontDisplayDriverCallback callback, void* context);

// Interrupt context, from the scan: the point of the scan cycle where a frame transfer starts.
void front_display_driver_scan_sync(void);
