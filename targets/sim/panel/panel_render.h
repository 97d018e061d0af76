// Pictures of the device's displays as a person sees them: the front matrix as round LEDs with gaps
// (unlit LEDs faintly visible), the back panel as enlarged gray pixels, the status lights as dots.
// Pure functions over the models' images.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "models/status_lights/status_lights_model.h"
#include "panel/png_file.h"

// One pixel per LED (the models' own resolution).
PngImage panel_front_image();  // 72 x 16 RGB
PngImage panel_back_image();   // 160 x 80 gray

// The front matrix with each LED a disc in a `cell`-pixel square.
PngImage panel_render_front_leds(const PngImage& front, int cell);
// The back panel enlarged `scale` times, as RGB.
PngImage panel_render_back(const PngImage& back, int scale);
// Draws a filled disc of `color` into an RGB picture.
void panel_draw_disc(PngImage* picture, int center_x, int center_y, int radius, const StatusLightRgb& color);
// Writes `text` into a picture in the window's 6 x 10 font, its top left corner at (left, top);
// characters outside printable ASCII show as blanks, and what passes the picture's edge is cut.
// Returns the x just after the text.
int panel_draw_text(PngImage* picture, int left, int top, const std::string& text, const StatusLightRgb& color);
