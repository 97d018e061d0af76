// Screen snapshots: a copy of a display's last frame into a buffer, and the effects applied to such
// a copy (a 3 × 3 box blur that divides by 9 everywhere, so edges come out darker, and darkening).
#pragma once

#include <cstdint>

#include "toolkit/display.h"

// Copies the display's frame into `buffer` (height × stride bytes of the display's format).
void tk_snapshot_take(TkDisplay* display, uint8_t* buffer, uint32_t size);
// 24-bit buffers only. Each pass works from a copy of the picture.
void tk_snapshot_box_blur(uint8_t* buffer, TkCoord width, TkCoord height, uint32_t passes);
void tk_snapshot_darken(uint8_t* buffer, TkCoord width, TkCoord height, uint8_t strength);
