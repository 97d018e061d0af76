// The desktop service ("DesktopSrv", record "desktop"): decides which application runs. It starts
// the power-on screen at boot, follows the five-position mode switch, covers the front display
// with a fade while one application replaces another and wipes the next one in, and starts the
// default application of the switch position whenever an application ends.
//
// Anything that wants another application on the screen asks the desktop, never the loader.
#pragma once

#include <cstdint>

#define RECORD_DESKTOP "desktop"

typedef struct Desktop Desktop;

enum InputSwitchPosition : uint8_t {
    InputSwitchPositionKuvo = 0,
    InputSwitchPositionStatus = 1,
    InputSwitchPositionOff = 2,
    InputSwitchPositionApps = 3,
    InputSwitchPositionSettings = 4,
    InputSwitchPositionMAX = 5,  // not known yet
};

enum DesktopSwitchDirection : uint8_t {
    DesktopSwitchDirectionUp = 0,
    DesktopSwitchDirectionDown = 1,
};

#ifdef __cplusplus
extern "C" {
#endif

// Service thread "DesktopSrv".
int32_t desktop_srv(void* context);

// Queues a start request without waiting; false (the request is dropped) when the queue is full.
// `name` is required, `args` may be null.
bool desktop_replace_current_app(Desktop* desktop, const char* name, const char* args);
// While pinned, switch movements are ignored.
void desktop_pin_current_app(Desktop* desktop, bool pin);

#ifdef __cplusplus
}
#endif
