// The front display service ("FrontDisplaySrv", record "front_display"): takes finished frames of
// the 72 x 16 LED matrix from the GUI and sends them to the panel, one transfer at a time, the
// newest frame winning; applies brightness, blanking fades, and the panel's power line.
//
// A frame is 3456 bytes: 16 rows of 72 pixels from the top left, three bytes per pixel (blue,
// green, red).
#pragma once

#include <cstdint>

#include "front_display/led_driver_encoding.h"

#define RECORD_FRONT_DISPLAY "front_display"

typedef struct FrontDisplaySrv FrontDisplaySrv;

// Brightness in percent (0 to 100).
struct FrontDisplayBrightness {
    uint8_t val;
};

#ifdef __cplusplus
extern "C" {
#endif

// Service thread "FrontDisplaySrv".
int32_t front_display_srv(void* context);

// Blocks until the service has copied the frame (the transfer itself may still run).
void front_display_draw(FrontDisplaySrv* instance, const uint8_t* frame_buffer);
// Queued; return at once.
void front_display_set_brightness(FrontDisplaySrv* instance, FrontDisplayBrightness brightness);
void front_display_set_blanked(FrontDisplaySrv* instance, bool is_blanked);

#ifdef __cplusplus
}
#endif
