// The status view of the settings applications: an icon (a picture, or an animation for a path
// ending in ".anim"), a header and an additional text. On the front the icon stands left of the
// texts, on the back above them, centred, the additional text in grey.
//
// GUI lock held for every call.
#pragma once

#include "gui/gui.h"
#include "gui/widget.h"

struct StatusView;

extern const TkClass status_view_lvgl_class;

#ifdef __cplusplus
extern "C" {
#endif

// Fills its parent.
StatusView* status_view_alloc(Widget* parent, GuiDisplayId display);
void status_view_free(StatusView* view);
Widget* status_view_get_base(StatusView* view);
void status_view_set_icon(StatusView* view, const char* path);
// Neither text may be null; an empty text hides its label.
void status_view_set_header(StatusView* view, const char* text);
void status_view_set_additional_text(StatusView* view, const char* text);

#ifdef __cplusplus
}
#endif
