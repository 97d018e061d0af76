// The drawing core: primitives written once against a pixel format trait, with the two display
// formats (blue-green-red 24-bit and 8-bit gray, the luma of colours) and one place for the blend
// modes. Everything is clipped to the context's clip area and, when set, to a rounded clip.
#pragma once

#include <cstddef>
#include <cstdint>

#include "toolkit/style.h"
#include "toolkit/types.h"

struct TkFont;
struct TkImageDescriptor;

struct TkDrawContext {
    uint8_t* buffer;
    uint32_t stride;
    TkColorFormat format;  // RGB888 or L8
    TkArea clip;           // in buffer coordinates, already inside the buffer
    TkArea round_clip;     // active when round_radius > 0
    TkCoord round_radius;
    TkOpacity opacity;     // scales everything drawn (object opacity)
    TkBlendMode blend;
};

struct TkRectDescriptor {
    TkColor background_color;
    TkOpacity background_opacity;
    TkGradientDirection gradient;
    TkColor gradient_color;
    TkOpacity gradient_start_opacity;  // used by gradients only
    TkOpacity gradient_end_opacity;
    TkCoord radius;
    TkColor border_color;
    TkOpacity border_opacity;
    TkCoord border_width;
};

struct TkTextDescriptor {
    const TkFont* font;
    TkColor color;
    TkOpacity opacity;
    TkCoord letter_space;
    TkCoord line_space;
    TkTextAlign align;
    bool recolor;  // "#RRGGBB text#" runs
    bool wrap;     // break lines at the area's width
    bool dots;     // end the last visible line with "..." when text is cut
    TkCoord offset_x;  // scroll offsets of the text inside the area
    TkCoord offset_y;
};

struct TkImageDrawDescriptor {
    TkOpacity opacity;
    TkColor recolor;
    TkOpacity recolor_opacity;
    uint8_t scale;  // 1, or 2 for a 2× nearest-neighbour stretch
};

TkDrawContext tk_draw_context_for_buffer(uint8_t* buffer, TkCoord width, TkCoord height,
                                         uint32_t stride, TkColorFormat format);

void tk_draw_rect(const TkDrawContext* context, const TkArea* area, const TkRectDescriptor* rect);
void tk_draw_text(const TkDrawContext* context, const TkArea* area, const char* text,
                  const TkTextDescriptor* descriptor);
void tk_draw_image(const TkDrawContext* context, const TkArea* area,
                   const TkImageDescriptor* image, const TkImageDrawDescriptor* descriptor);

// Text measurement with the same line breaking as drawing (max_width < 0: no wrapping).
struct TkTextSize {
    TkCoord width;
    TkCoord height;
    uint32_t lines;
};
TkTextSize tk_text_measure(const char* text, const TkFont* font, TkCoord letter_space,
                           TkCoord line_space, TkCoord max_width, bool recolor);
// The end (byte index) of the line that starts at `start`, and its width in pixels.
size_t tk_text_line_end(const char* text, size_t start, const TkFont* font, TkCoord letter_space,
                        TkCoord max_width, bool recolor, TkCoord* line_width);
