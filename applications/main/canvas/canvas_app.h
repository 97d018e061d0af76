// The canvas application ("Canvas", app id "canvas", record "CANVAS"): shows on both displays what
// drawing programs send through the display API, one widget per element id, each with its own
// lifetime. It ends by itself when nothing is left to show, on a clear by its owner, or on Back.
//
// Every change happens in the application's thread; other threads ask through the two calls
// below, which wait for the answer. Once the application's loop has stopped they are answered at
// once with false, so a caller holding "CANVAS" never waits on an application that is leaving.
#pragma once

#include <cstdint>

#include "canvas/canvas_element.h"

#define RECORD_CANVAS "CANVAS"

typedef struct CanvasApp CanvasApp;

constexpr const char* kCanvasAppName = "Canvas";
constexpr const char* kCanvasAppId = "canvas";

#ifdef __cplusplus
extern "C" {
#endif

int32_t canvas_app(void* args);

// Shows the elements for the program `app_id` at `priority` (copied: the caller keeps its own).
// False when an element could not be applied (those before it stay shown) or the canvas has ended.
bool canvas_show_elements(CanvasApp* canvas, const char* app_id, uint32_t priority, const CanvasElements* elements);
// Clears everything when `app_id` is the owner's or null; false (nothing changed) for another
// program, or when the canvas has ended.
bool canvas_delete_elements(CanvasApp* canvas, const char* app_id);
// True once the application's loop has stopped: it takes no more drawings.
bool canvas_has_ended(CanvasApp* canvas);

#ifdef __cplusplus
}
#endif
