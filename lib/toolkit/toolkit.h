// The widget toolkit: a retained-mode object tree drawn into full-frame buffers of two pixel
// formats. Include this header for the whole toolkit.
//
// One thread: only the GUI thread calls the toolkit, or another thread while it holds the GUI lock.
// Time comes from tk_tick_increase (device time), so the same inputs draw the same pixels.
#pragma once

#include <cstdint>

#include "toolkit/animation.h"
#include "toolkit/display.h"
#include "toolkit/draw.h"
#include "toolkit/font.h"
#include "toolkit/log.h"
#include "toolkit/object.h"
#include "toolkit/style.h"
#include "toolkit/timer.h"
#include "toolkit/types.h"

// Sets up the toolkit's state; tk_deinit deletes every display, timer and animation left.
void tk_init(void);
void tk_deinit(void);
bool tk_is_initialized(void);

// Device time as the toolkit sees it.
void tk_tick_increase(uint32_t elapsed_ms);
uint32_t tk_tick_get(void);
uint32_t tk_tick_elapsed(uint32_t since);

// The periodic work: due timers (animations among them), deferred deletes, then a refresh of
// every display with something to draw.
void tk_handler(void);
