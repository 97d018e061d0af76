// The display mirror: a live copy of the front display at twice its size (each front pixel a
// 2 × 2 block), for the back display. It reads the GUI's front frame in place and redraws at half
// the front display's refresh rate. GUI lock held for every call.
#pragma once

#include "gui/widget.h"

struct DisplayMirror;

extern const TkClass display_mirror_lvgl_class;

#ifdef __cplusplus
extern "C" {
#endif

DisplayMirror* display_mirror_alloc(Widget* parent);
void display_mirror_free(DisplayMirror* mirror);
Widget* display_mirror_get_base(DisplayMirror* mirror);

#ifdef __cplusplus
}
#endif
