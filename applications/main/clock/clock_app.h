// The clock application "clock": the time on the front display, with a menu (Start, Setup) and
// the switches "Show date" and "Show seconds" on the back. It reads the time from the time service.
#pragma once

#include <cstdint>

#ifdef __cplusplus
extern "C" {
#endif

// "-s" or "--skip-menu" opens the clock at once, without the back display's navigation header.
int32_t clock_app_entry(void* arguments);

#ifdef __cplusplus
}
#endif
