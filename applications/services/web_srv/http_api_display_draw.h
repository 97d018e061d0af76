// The body of POST /api/display/draw read into a drawing: the program's name, its priority and
// its elements. Pure parsing (no service is asked), so that it can be fuzzed on its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "canvas/canvas_element.h"

// The longest body the family reads; a longer one is refused with 413.
constexpr size_t kApiDisplayDrawBodyMax = 16 * 1024;
// The longest file path an element may resolve to.
constexpr size_t kApiDisplayDrawPathMax = 255;
constexpr uint32_t kApiDisplayDefaultPriority = 50;

struct ApiDisplayDrawRequest {
    char app_id[kCanvasAppIdLengthMax + 1];
    uint32_t priority;
    CanvasElements* elements;  // owned; null until parsed
};

struct ApiDisplayDrawError {
    int status;           // HTTP status
    const char* message;  // the reply's error text
};

#ifdef __cplusplus
extern "C" {
#endif

// True with `request` filled (free its elements with canvas_elements_free); false with the
// status and text to reply, and nothing left allocated.
bool api_display_draw_parse(const char* body, size_t length, ApiDisplayDrawRequest* request,
                            ApiDisplayDrawError* error);

// A drawing program's name as it may name a folder: letters, digits, '-', '_' and '.', 1 to 31
// bytes, not "." and without "..".
bool api_display_is_app_name(const char* name);

#ifdef __cplusplus
}
#endif
