// What a drawing program asks the canvas to show: one element per id, each an image, an
// animation, a text or a countdown placed on one display with an optional lifetime. An elements
// array owns every text inside its elements; copying an array copies them deeply.
#pragma once

#include <cstddef>
#include <cstdint>

#include "anim_file/anim_file.h"
#include "gui/gui.h"
#include "gui/widget.h"
#include "gui_modules/countdown.h"
#include "toolbox/color.h"

enum CanvasElementType : uint8_t {
    CanvasElementTypeImage = 0,
    CanvasElementTypeAnimPlayer = 1,
    CanvasElementTypeText = 2,
    CanvasElementTypeCountdown = 3,
};

// Bounds of what one drawing, and the canvas as a whole, may hold.
constexpr size_t kCanvasElementsMax = 32;     // elements of one request, and widgets on the canvas
constexpr size_t kCanvasIdLengthMax = 63;     // bytes of an element id
constexpr size_t kCanvasTextLengthMax = 255;  // bytes of a text element's text
constexpr size_t kCanvasAppIdLengthMax = 31;  // bytes of a drawing program's name

struct CanvasElement {
    char* id;
    uint32_t timeout;        // seconds from display; 0: none
    int64_t display_until;   // RTC seconds; 0 or negative: none
    int16_t x;
    int16_t y;
    GuiDisplayId display;
    Align align;
    CanvasElementType type;
    // image and anim_player
    char* file_path;
    char* section;           // anim_player
    uint8_t flags;           // anim_player: AnimFilePlayFlag bits
    // text
    char* text;
    GuiFont font;
    uint32_t width;          // pixels; 0: fit the text
    uint32_t scroll_rate;    // pixels per minute; 0: no scrolling
    // text and countdown
    Color color;
    // countdown
    int64_t timestamp;
    CountdownDirection direction;
    CountdownShowHour hours;
};

struct CanvasElements {
    CanvasElement* items;
    size_t count;
    size_t capacity;
};

#ifdef __cplusplus
extern "C" {
#endif

CanvasElements* canvas_elements_alloc(void);
void canvas_elements_free(CanvasElements* elements);
// A new element at the end, all fields zero.
CanvasElement* canvas_elements_append(CanvasElements* elements);
CanvasElements* canvas_elements_copy(const CanvasElements* elements);

#ifdef __cplusplus
}
#endif
