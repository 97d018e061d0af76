// The navigation bar: the top row of the back display with a header picture and text, or, once a
// location was pushed, the breadcrumbs of the path with the current location in white.
// Locations are kept by pointer: the caller keeps the names alive. GUI lock held for every call.
#pragma once

#include "gui/widget.h"

struct NavBar;

extern const TkClass nav_bar_lvgl_class;

#ifdef __cplusplus
extern "C" {
#endif

NavBar* nav_bar_alloc(Widget* parent);
void nav_bar_free(NavBar* bar);
Widget* nav_bar_get_base(NavBar* bar);
// Null hides the picture.
void nav_bar_set_header_image(NavBar* bar, const char* file_path);
// Null shows an empty text.
void nav_bar_set_header_text(NavBar* bar, const char* text);
void nav_bar_push_location(NavBar* bar, const char* location_name);
// Popping from an empty path is a failed check.
void nav_bar_pop_location(NavBar* bar);
void nav_bar_reset_location(NavBar* bar);

#ifdef __cplusplus
}
#endif
